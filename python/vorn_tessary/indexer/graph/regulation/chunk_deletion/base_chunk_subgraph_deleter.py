"""The chunk deleter contract: ownership-based deletes and an existence check."""
from vorn_tessary._native import indexer_graph_regulation as _native

BaseChunkSubgraphDeleter = _native.BaseChunkSubgraphDeleter

__all__ = ["BaseChunkSubgraphDeleter"]
