"""Batched subgraph-write strategy for Neo4j."""
from vorn_tessary._native import indexer_graph_regulation as _native

Neo4jChunkSubgraphWriter = _native.Neo4jChunkSubgraphWriter

__all__ = ["Neo4jChunkSubgraphWriter"]
