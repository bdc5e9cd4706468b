"""Base router class that specific document-processing workflows extend with their own routing logic."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseKRVRouter(ABC):
    """Base class for routing in document processing."""

    @abstractmethod
    def route(self, *args: Any, **kwargs: Any) -> Any:
        """Routes the input into different processing pipelines based on certain criteria.

        Args:
            *args: Variable length argument list for routing parameters.
            **kwargs: Arbitrary keyword arguments for additional routing configuration.

        Returns:
            The result of the routing process.
        """


BaseKRVRouter.register(_contracts.BaseKRVRouter)
