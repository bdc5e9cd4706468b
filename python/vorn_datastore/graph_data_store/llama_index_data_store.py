"""The LlamaIndex-style property-graph stores, and the records their index takes: text nodes, their
metadata mode and the extractors."""
from vorn_tessary import _native

_n = _native.indexer_graph_rag

LlamaIndexGraphRAGDataStore = _n.LlamaIndexGraphRAGDataStore
LlamaIndexNeo4jGraphRAGDataStore = _n.LlamaIndexNeo4jGraphRAGDataStore
TextNode = _n.TextNode
MetadataMode = _n.MetadataMode
PathExtractor = _n.PathExtractor
ImplicitPathExtractor = _n.ImplicitPathExtractor
SchemaLLMPathExtractor = _n.SchemaLLMPathExtractor
DynamicLLMPathExtractor = _n.DynamicLLMPathExtractor

__all__ = ["DynamicLLMPathExtractor", "ImplicitPathExtractor", "LlamaIndexGraphRAGDataStore",
           "LlamaIndexNeo4jGraphRAGDataStore", "MetadataMode", "PathExtractor", "SchemaLLMPathExtractor",
           "TextNode"]
