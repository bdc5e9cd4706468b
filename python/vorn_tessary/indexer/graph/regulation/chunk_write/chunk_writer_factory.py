"""Capability negotiation for subgraph-write strategies."""
from vorn_tessary._native import indexer_graph_regulation as _native

get_chunk_writer = _native.get_chunk_writer

__all__ = ["get_chunk_writer"]
