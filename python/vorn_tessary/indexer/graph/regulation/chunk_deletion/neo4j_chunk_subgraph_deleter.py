"""Ownership-based chunk deleter for Neo4j."""
from vorn_tessary._native import indexer_graph_regulation as _native

Neo4jChunkSubgraphDeleter = _native.Neo4jChunkSubgraphDeleter

__all__ = ["Neo4jChunkSubgraphDeleter"]
