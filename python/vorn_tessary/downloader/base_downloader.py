"""Defines an abstract base class for downloaders."""
from abc import ABC, abstractmethod
from typing import Any, List, Optional

from vorn_tessary._native import contracts as _contracts


class BaseDownloader(ABC):
    """Base class for downloaders: bring a source into an output directory."""

    @abstractmethod
    def download(self, source: str, output: str, **kwargs: Any) -> Optional[List[str]]:
        """Download the source into the output directory.

        Returns:
            The paths of the files downloaded successfully; an empty list when
            nothing was downloaded.
        """


BaseDownloader.register(_contracts.BaseDownloader)
