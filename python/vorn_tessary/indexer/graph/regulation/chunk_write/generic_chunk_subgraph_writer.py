"""Backend-agnostic subgraph-write strategy."""
from vorn_tessary._native import indexer_graph_regulation as _native

GenericChunkSubgraphWriter = _native.GenericChunkSubgraphWriter
_UNSUPPORTED_PATCH_MSG = _native._UNSUPPORTED_PATCH_MSG

__all__ = ["GenericChunkSubgraphWriter"]
