"""The regulation graph indexer."""
from vorn_tessary.indexer.graph.regulation.graph_indexer import GraphIndexer

__all__ = ["GraphIndexer"]
