"""Defines an abstract base class for virus scanners."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_tessary._native import contracts as _contracts


class BaseVirusScanner(ABC):
    """Base class for virus scanners."""

    @abstractmethod
    def scan(self, source: str, **kwargs: Any) -> None:
        """Scan the source for viruses.

        Returns nothing for a clean source. Raises MaliciousSourceError for a
        flagged source and VirusScanFailedError when the scan could not
        complete, so a failed scan never reads as clean.
        """


BaseVirusScanner.register(_contracts.BaseVirusScanner)
