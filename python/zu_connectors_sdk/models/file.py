"""ConnectorFile: a file a connector action answered."""
from dataclasses import dataclass
from typing import Optional


@dataclass
class ConnectorFile:
    """The file's name as the service gave it (None when it gave none) and its whole content."""

    filename: Optional[str]
    file: bytes


__all__ = ["ConnectorFile"]
