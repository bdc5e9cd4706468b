"""Backend-specific chunk-deletion strategies for the regulation graph indexer."""
from vorn_tessary._native import indexer_graph_regulation as _native

BaseChunkSubgraphDeleter = _native.BaseChunkSubgraphDeleter
Neo4jChunkSubgraphDeleter = _native.Neo4jChunkSubgraphDeleter
get_chunk_deleter = _native.get_chunk_deleter

__all__ = ["BaseChunkSubgraphDeleter", "Neo4jChunkSubgraphDeleter", "get_chunk_deleter"]
