"""Graph capabilities: the embedded SQLite graph store and Neo4j over HTTP.

A caller's own capability subclasses BaseGraphCapability and implements
upsert_node(node) and upsert_relationship(edge) (plain or coroutine
functions); upsert_relationship answers None when an endpoint node is
missing and nothing was written."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import graph_store as _gs


class BaseGraphCapability(ABC):
    """Nodes by label and id, relationships by start node, type and end node."""

    @abstractmethod
    async def upsert_node(self, node: Any) -> Any:
        """Creates or updates `node` (a vorn_core.schema.Node)."""

    @abstractmethod
    async def upsert_relationship(self, edge: Any) -> Any:
        """Creates or updates `edge` (a vorn_core.schema.Edge); None when an
        endpoint node is missing."""


BaseGraphCapability.register(_gs.BaseGraphCapability)
SqliteGraphCapability = _gs.SqliteGraphCapability
Neo4jGraphCapability = _gs.Neo4jGraphCapability

__all__ = ["BaseGraphCapability", "Neo4jGraphCapability", "SqliteGraphCapability"]
