"""Chunkers: cut elements into retrieval chunks."""
from vorn_tessary.chunker.base_chunker import BaseChunker

__all__ = ["BaseChunker"]
