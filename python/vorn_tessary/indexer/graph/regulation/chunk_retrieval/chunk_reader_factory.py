"""Capability negotiation for chunk-retrieval strategies."""
from vorn_tessary._native import indexer_graph_regulation as _native

get_chunk_reader = _native.get_chunk_reader

__all__ = ["get_chunk_reader"]
