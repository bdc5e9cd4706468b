"""Defines the abstract base class of the graph RAG indexers."""
from abc import ABC, abstractmethod

from vorn_tessary import _native
from vorn_tessary.indexer import BaseIndexer


class BaseGraphRAGIndexer(BaseIndexer, ABC):
    """Abstract base class for Graph RAG Indexer."""

    @abstractmethod
    def resolve_entities(self) -> None:
        """Resolve entities in the graph."""
        raise NotImplementedError


BaseGraphRAGIndexer.register(_native.indexer_graph_rag.BaseGraphRAGIndexer)

__all__ = ["BaseGraphRAGIndexer"]
