"""Backend-specific subgraph-write strategies for the regulation graph indexer."""
from vorn_tessary._native import indexer_graph_regulation as _native

BaseChunkSubgraphWriter = _native.BaseChunkSubgraphWriter
GenericChunkSubgraphWriter = _native.GenericChunkSubgraphWriter
Neo4jChunkSubgraphWriter = _native.Neo4jChunkSubgraphWriter
get_chunk_writer = _native.get_chunk_writer

__all__ = ["BaseChunkSubgraphWriter", "GenericChunkSubgraphWriter", "Neo4jChunkSubgraphWriter",
           "get_chunk_writer"]
