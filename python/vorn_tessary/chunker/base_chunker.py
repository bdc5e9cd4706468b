"""Defines the base chunker class."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseChunker(ABC):
    """An abstract base class for chunker."""

    @abstractmethod
    def chunk(self, elements: Any, **kwargs: Any) -> Any:
        """Chunk a document.

        Args:
            elements: The information to be chunked.
            **kwargs: Additional keyword arguments for customization.
        """


BaseChunker.register(_contracts.BaseChunker)
