"""Indexers: write chunks to stores and read, patch and delete them."""
from vorn_tessary.indexer.base_indexer import BaseIndexer

__all__ = ["BaseIndexer"]
