"""Graph capabilities: the embedded SQLite graph store and Neo4j over HTTP."""
from vorn_tessary._native import graph_store as _gs

BaseGraphCapability = _gs.BaseGraphCapability
SqliteGraphCapability = _gs.SqliteGraphCapability
Neo4jGraphCapability = _gs.Neo4jGraphCapability

__all__ = ["BaseGraphCapability", "Neo4jGraphCapability", "SqliteGraphCapability"]
