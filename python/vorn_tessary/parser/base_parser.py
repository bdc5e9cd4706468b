"""Defines an abstract base class to parse file by defining document structure."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseParser(ABC):
    """Base class for document parser."""

    @abstractmethod
    def parse(self, loaded_elements: Any, **kwargs: Any) -> Any:
        """Parse loaded elements to get element structure.

        Args:
            loaded_elements: The loaded elements from loader.
            **kwargs: Additional keyword arguments for customization.
        """


BaseParser.register(_contracts.BaseParser)
