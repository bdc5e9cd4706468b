"""Shared records: the chunk record the data stores take."""
from vorn_tessary._native import model as _model

Chunk = _model.Chunk

__all__ = ["Chunk"]
