"""The vector indexer: embeds chunk text and keeps chunks with their vectors in a store."""
from vorn_tessary._native import indexer_vector as _native
from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.indexer._db_constants import *  # noqa: F401,F403

EM_INVOKER_KWARGS_KEY = "em_invoker_kwargs"

VectorDBIndexer = _native.VectorDBIndexer
BaseIndexer.register(VectorDBIndexer)

__all__ = ["VectorDBIndexer"]
