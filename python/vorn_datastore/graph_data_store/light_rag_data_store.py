"""The LightRAG-style graph RAG store: texts under their chunk ids, recorded per file."""
from vorn_tessary import _native

BaseLightRAGDataStore = _native.indexer_graph_rag.BaseLightRAGDataStore

__all__ = ["BaseLightRAGDataStore"]
