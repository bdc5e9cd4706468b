"""Abstract base class for request handler."""
from abc import ABC, abstractmethod
from typing import Any, Optional


class BaseRequestHandler(ABC):
    """Abstract base class for request handler."""

    @abstractmethod
    def handle_request(self, **kwargs: Any) -> Optional[str]:
        """Handles a request.

        Args:
            **kwargs: Arbitrary keyword arguments. The implementing class is
                responsible to define the arguments.

        Returns:
            Optional handler result (e.g., the created request ID).
        """
