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


class _NativeGraphRAGIndexerMeta(type(_native.indexer_graph_rag.BaseGraphRAGIndexer), type(BaseGraphRAGIndexer)):
    """The class of the graph RAG indexers: native classes that derive from
    BaseGraphRAGIndexer too."""


def _graph_rag_indexer(native):
    """The indexer class over the native class `native`: its constructor and
    operations are the native ones, and BaseGraphRAGIndexer is among its bases."""
    return _NativeGraphRAGIndexerMeta(native.__name__, (native, BaseGraphRAGIndexer),
                                      {"__doc__": native.__doc__, "__module__": native.__module__})


__all__ = ["BaseGraphRAGIndexer"]
