"""Failures of an HTTP request, under the names and bases python-requests
(and urllib3, for ProtocolError) give them, so a caller's handlers written
for those names catch ours the same way."""
from typing import Any, Dict, Optional


class Response:
    """The answer an HTTPError carries: its status code and headers (names
    matched in any letter case)."""

    def __init__(self, status_code: int, headers: Dict[str, str]):
        self.status_code = status_code
        self.headers = _Headers(headers)


class _Headers(dict):
    def __init__(self, headers: Dict[str, str]):
        super().__init__()
        self._names: Dict[str, str] = {}
        for name, value in headers.items():
            self[name] = value

    def __setitem__(self, name: str, value: str) -> None:
        key = name.lower()
        if key in self._names:
            super().__delitem__(self._names[key])
        self._names[key] = name
        super().__setitem__(name, value)

    def __getitem__(self, name: str) -> str:
        return super().__getitem__(self._names[name.lower()])

    def __contains__(self, name: object) -> bool:
        return isinstance(name, str) and name.lower() in self._names

    def get(self, name: str, default: Any = None) -> Any:
        return self[name] if name in self else default


class RequestException(OSError):
    """A request failed."""

    def __init__(self, *args: Any, response: Optional[Response] = None):
        super().__init__(*args)
        self.response = response


class HTTPError(RequestException):
    """The answer had an error status (4xx or 5xx); `response` holds it."""


class ConnectionError(RequestException):  # noqa: A001  (requests' name)
    """No connection could be made, or it was lost."""


class ProxyError(ConnectionError):
    """The proxy failed."""


class SSLError(ConnectionError):
    """The TLS handshake or the server's certificate failed."""


class Timeout(RequestException):
    """The request timed out."""


class ConnectTimeout(ConnectionError, Timeout):
    """Connecting timed out."""


class ReadTimeout(Timeout):
    """The server sent no answer in time."""


class TooManyRedirects(RequestException):
    """Too many redirects."""


class RetryError(RequestException):
    """The retries were used up on answers of a status listed for retrying."""


class MissingSchema(RequestException, ValueError):
    """The URL has no scheme."""


class InvalidSchema(RequestException, ValueError):
    """The URL's scheme is not http or https."""


class InvalidURL(RequestException, ValueError):
    """The URL cannot be requested."""


class ChunkedEncodingError(RequestException):
    """The body broke off or its framing was invalid."""


class ContentDecodingError(RequestException):
    """The body's content encoding could not be decoded."""


class InvalidJSONError(RequestException):
    """A JSON body could not be made or read."""


class JSONDecodeError(InvalidJSONError, ValueError):
    """The answer body is not JSON."""


class ProtocolError(Exception):
    """The connection was aborted or the peer broke the protocol (urllib3)."""


__all__ = ["Response", "RequestException", "HTTPError", "ConnectionError", "ProxyError", "SSLError",
           "Timeout", "ConnectTimeout", "ReadTimeout", "TooManyRedirects", "RetryError", "MissingSchema",
           "InvalidSchema", "InvalidURL", "ChunkedEncodingError", "ContentDecodingError",
           "InvalidJSONError", "JSONDecodeError", "ProtocolError"]
