"""Defines an abstract base class for converters."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseConverter(ABC):
    """Base class for converters: convert a document into the output directory."""

    @abstractmethod
    def convert(self, source: str, output: str, **kwargs: Any) -> str:
        """Convert the source and write the result into the output directory.

        Returns:
            The path of the converted output file.

        Raises:
            ConversionError: The conversion failed or left no output file.
        """


BaseConverter.register(_contracts.BaseConverter)
