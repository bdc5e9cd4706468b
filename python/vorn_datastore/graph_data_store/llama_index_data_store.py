"""LlamaIndex-style property-graph records: text nodes, their metadata mode and the extractors."""
from vorn_tessary import _native

_n = _native.indexer_graph_rag

TextNode = _n.TextNode
MetadataMode = _n.MetadataMode
PathExtractor = _n.PathExtractor
ImplicitPathExtractor = _n.ImplicitPathExtractor
SchemaLLMPathExtractor = _n.SchemaLLMPathExtractor
DynamicLLMPathExtractor = _n.DynamicLLMPathExtractor

__all__ = ["DynamicLLMPathExtractor", "ImplicitPathExtractor", "MetadataMode", "PathExtractor",
           "SchemaLLMPathExtractor", "TextNode"]
