"""GraphIndexer: enriched regulation chunks into a namespaced knowledge graph."""
from vorn_tessary._native import indexer_graph_regulation as _native
from vorn_tessary.indexer import BaseIndexer

GraphIndexer = _native.GraphIndexer
BaseIndexer.register(GraphIndexer)

__all__ = ["GraphIndexer"]
