"""The chunk reader contract: one chunk's payload, or one page of a file's."""
from vorn_tessary._native import indexer_graph_regulation as _native

BaseChunkReader = _native.BaseChunkReader

__all__ = ["BaseChunkReader"]
