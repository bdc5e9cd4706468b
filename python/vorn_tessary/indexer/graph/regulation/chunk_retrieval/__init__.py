"""Backend-specific chunk-retrieval strategies for the regulation graph indexer."""
from vorn_tessary._native import indexer_graph_regulation as _native

BaseChunkReader = _native.BaseChunkReader
Neo4jChunkReader = _native.Neo4jChunkReader
get_chunk_reader = _native.get_chunk_reader

__all__ = ["BaseChunkReader", "Neo4jChunkReader", "get_chunk_reader"]
