"""Abstract base class for housekeeping."""
from abc import ABC, abstractmethod


class BaseHouseKeeping(ABC):
    """Abstract base class for housekeeping."""

    @abstractmethod
    def housekeeping(self, folder_path: str) -> None:
        """Placeholder method for performing housekeeping tasks on a specified folder.

        Args:
            folder_path: The path to the folder to perform housekeeping on.
        """
