"""LlamaIndexGraphRAGIndexer: chunks into a LlamaIndex-style knowledge graph, on the native
indexer; a BaseGraphRAGIndexer by derivation."""
from vorn_tessary._native import indexer_graph_rag as _native
from vorn_tessary.indexer.graph.graph_rag_indexer import _graph_rag_indexer

LlamaIndexGraphRAGIndexer = _graph_rag_indexer(_native.LlamaIndexGraphRAGIndexer)

__all__ = ["LlamaIndexGraphRAGIndexer"]
