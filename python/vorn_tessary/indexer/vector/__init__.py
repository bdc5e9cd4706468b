"""The vector indexer."""
from vorn_tessary.indexer.vector.vector_db_indexer import VectorDBIndexer

__all__ = ["VectorDBIndexer"]
