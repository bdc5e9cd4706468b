"""Capability negotiation for chunk-deletion strategies."""
from vorn_tessary._native import indexer_graph_regulation as _native

get_chunk_deleter = _native.get_chunk_deleter

__all__ = ["get_chunk_deleter"]
