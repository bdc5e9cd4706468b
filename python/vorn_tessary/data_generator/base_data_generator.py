"""Defines an abstract base class to generate data.

The end goal is to index documents into a Vector DB.
"""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseDataGenerator(ABC):
    """Base class for data generator."""

    @abstractmethod
    def generate(self, elements: Any, **kwargs: Any) -> Any:
        """Generates data for a list of chunks.

        Args:
            elements: The elements to be used for generating data / metadata.
            **kwargs: Additional keyword arguments for customization.
        """


BaseDataGenerator.register(_contracts.BaseDataGenerator)
