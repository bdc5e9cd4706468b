"""GraphitiGraphRAGIndexer: chunks into a Graphiti-style knowledge graph, on the native
indexer; a BaseGraphRAGIndexer by derivation."""
from vorn_tessary._native import indexer_graph_rag as _native
from vorn_tessary.indexer.graph.graph_rag_indexer import _graph_rag_indexer

GraphitiGraphRAGIndexer = _graph_rag_indexer(_native.GraphitiGraphRAGIndexer)

__all__ = ["GraphitiGraphRAGIndexer"]
