"""The full-text indexer."""
from vorn_tessary.indexer.fulltext.fulltext_db_indexer import FulltextDBIndexer

__all__ = ["FulltextDBIndexer"]
