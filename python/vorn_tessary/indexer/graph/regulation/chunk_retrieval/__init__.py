"""Backend-specific chunk-retrieval strategies for the regulation graph indexer."""
from vorn_tessary.indexer.graph.regulation.chunk_retrieval.base_chunk_reader import BaseChunkReader
from vorn_tessary.indexer.graph.regulation.chunk_retrieval.chunk_reader_factory import (
    get_chunk_reader)
from vorn_tessary.indexer.graph.regulation.chunk_retrieval.neo4j_chunk_reader import (
    Neo4jChunkReader)

__all__ = ["BaseChunkReader", "Neo4jChunkReader", "get_chunk_reader"]
