"""ConnectorFile: a file a connector action answered."""
from typing import Optional


class ConnectorFile:
    """The file's name as the service gave it (None when it gave none) and its content: held in memory
    (`file`), or, for an action run with a folder to download to, in a file there (`path`), which the
    caller moves into place or removes; `file` then reads it."""

    def __init__(self, filename: Optional[str], file: Optional[bytes] = None, path: Optional[str] = None):
        self.filename = filename
        self.path = path
        self._file = file

    @property
    def file(self) -> bytes:
        if self._file is None and self.path is not None:
            with open(self.path, "rb") as f:
                return f.read()
        return self._file if self._file is not None else b""

    def __repr__(self) -> str:
        held = f"path={self.path!r}" if self.path is not None else f"{len(self.file)} bytes"
        return f"ConnectorFile(filename={self.filename!r}, {held})"

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, ConnectorFile):
            return NotImplemented
        return (self.filename, self.path, self._file) == (other.filename, other.path, other._file)


__all__ = ["ConnectorFile"]
