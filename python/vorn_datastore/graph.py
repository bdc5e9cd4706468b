"""Graph capabilities: the embedded SQLite graph store."""
from vorn_tessary._native import graph_store as _gs

BaseGraphCapability = _gs.BaseGraphCapability
SqliteGraphCapability = _gs.SqliteGraphCapability

__all__ = ["BaseGraphCapability", "SqliteGraphCapability"]
