"""Defines an abstract base class to load document and get the required value from document."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseLoader(ABC):
    """An abstract base class for document loaders.

    Subclasses implement `load` to load a document from a given source.
    """

    @abstractmethod
    def load(self, source: str, loaded_elements: Any = None, **kwargs: Any) -> Any:
        """Load and process a document.

        Args:
            source: Might be file path, URL, the content itself.
            loaded_elements: The loaded elements from previous loaders.
            **kwargs: Additional keyword arguments for customization.
        """


BaseLoader.register(_contracts.BaseLoader)
