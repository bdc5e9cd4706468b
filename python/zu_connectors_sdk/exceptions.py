"""Failures the connectors service reports: a refused sign-in or integration
query. Transport failures rise under python-requests' names
(vorn_tessary.utils.http_errors)."""
from typing import Optional


class ZUConnectorsError(Exception):
    """The service refused a request; `status_code` is the answer's status."""

    def __init__(self, message: str, status_code: Optional[int] = None):
        super().__init__(message)
        self.status_code = status_code


class FileTooLargeError(ZUConnectorsError):
    """A file answer was longer than the caller's limit (`limit`, in bytes); nothing of it was kept."""

    def __init__(self, message: str, limit: int):
        super().__init__(message)
        self.limit = limit


__all__ = ["FileTooLargeError", "ZUConnectorsError"]
