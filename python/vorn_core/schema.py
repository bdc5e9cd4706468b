"""Shared records: the chunk record the data stores take, and the graph
node and edge records the graph capabilities take."""
from vorn_tessary._native import model as _model

Chunk = _model.Chunk
Node = _model.Node
Edge = _model.Edge

__all__ = ["Chunk", "Edge", "Node"]
