"""Chunk payload reader for Neo4j."""
from vorn_tessary._native import indexer_graph_regulation as _native

Neo4jChunkReader = _native.Neo4jChunkReader

__all__ = ["Neo4jChunkReader"]
