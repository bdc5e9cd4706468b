"""Shared records: the chunk record the data stores take, and the graph
node and edge records the graph capabilities take."""
from vorn_tessary._native import graph_store as _gs
from vorn_tessary._native import model as _model

Chunk = _model.Chunk
Node = _gs.Node
Edge = _gs.Edge

__all__ = ["Chunk", "Edge", "Node"]
