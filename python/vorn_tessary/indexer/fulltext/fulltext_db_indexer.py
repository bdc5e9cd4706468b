"""The full-text indexer: keeps chunk text, unembedded, in a full-text store."""
from vorn_tessary._native import indexer_fulltext as _native
from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.indexer._db_constants import *  # noqa: F401,F403

FulltextDBIndexer = _native.FulltextDBIndexer
BaseIndexer.register(FulltextDBIndexer)

__all__ = ["FulltextDBIndexer"]
