"""The Graphiti-style graph RAG stores: chunks as episodes under the index name, on the embedded graph or Neo4j."""
from vorn_tessary import _native

_n = _native.indexer_graph_rag

GraphitiGraphRAGDataStore = _n.GraphitiGraphRAGDataStore
GraphitiNeo4jGraphRAGDataStore = _n.GraphitiNeo4jGraphRAGDataStore

__all__ = ["GraphitiGraphRAGDataStore", "GraphitiNeo4jGraphRAGDataStore"]
