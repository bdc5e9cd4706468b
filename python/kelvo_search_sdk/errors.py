"""Failures of the search SDK's HTTP traffic, under httpx's names and class
tree, so handlers written for those names catch them the same way."""
from typing import Any, Optional


class HTTPError(Exception):
    """Base of every failure of a request."""


class RequestError(HTTPError):
    """The request could not be completed."""


class TransportError(RequestError):
    """The transport failed."""


class TimeoutException(TransportError):
    """A time-out."""


class ConnectTimeout(TimeoutException):
    """Connecting timed out."""


class ReadTimeout(TimeoutException):
    """The answer did not come in time."""


class NetworkError(TransportError):
    """The network failed."""


class ConnectError(NetworkError):
    """No connection could be made."""


class ReadError(NetworkError):
    """Reading the answer failed."""


class ProtocolError(TransportError):
    """The peer broke the protocol."""


class DecodingError(RequestError):
    """The answer could not be decoded."""


class TooManyRedirects(RequestError):
    """Too many redirects."""


class Response:
    """The answer an HTTPStatusError carries."""

    def __init__(self, status_code: int, headers: Optional[dict] = None):
        self.status_code = status_code
        self.headers = headers or {}


class HTTPStatusError(HTTPError):
    """The answer had an error status (4xx or 5xx)."""

    def __init__(self, message: str, *, request: Any = None, response: Optional[Response] = None):
        super().__init__(message)
        self.request = request
        self.response = response


__all__ = ["HTTPError", "RequestError", "TransportError", "TimeoutException", "ConnectTimeout", "ReadTimeout",
           "NetworkError", "ConnectError", "ReadError", "ProtocolError", "DecodingError", "TooManyRedirects",
           "Response", "HTTPStatusError"]
