"""Graph indexer modules.

- LlamaIndexGraphRAGIndexer: for indexing elements using LlamaIndex.
- LightRAGGraphRAGIndexer: for indexing elements using LightRAG.
- GraphIndexer: a generic graph indexer for chunks already enriched with nodes
  and edges by the regulation graph data generator.
"""
from vorn_tessary.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
from vorn_tessary.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer
from vorn_tessary.indexer.graph.regulation.graph_indexer import GraphIndexer

__all__ = ["GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"]
