"""The subgraph writer contract and the one-line report of skipped edges."""
from typing import NamedTuple, Optional

from vorn_tessary._native import indexer_graph_regulation as _native


class SkippedEdgeGroupKey(NamedTuple):
    """One group of edges: relation type and the endpoint labels the edges carry."""

    relation: str
    source_type: Optional[str]
    target_type: Optional[str]


BaseChunkSubgraphWriter = _native.BaseChunkSubgraphWriter
SKIPPED_EDGES_LOG_MESSAGE = _native.SKIPPED_EDGES_LOG_MESSAGE
format_skipped_edge_summary = _native.format_skipped_edge_summary

__all__ = ["BaseChunkSubgraphWriter", "SKIPPED_EDGES_LOG_MESSAGE", "SkippedEdgeGroupKey",
           "format_skipped_edge_summary"]
