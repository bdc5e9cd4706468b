"""Errors of the store clients, named as each engine's own client names them."""
from vorn_core.exceptions import BaseError
from vorn_tessary._errors import register


class StoreError(BaseError):
    """A store request failed."""


class StoreConnectionError(StoreError):
    """The store could not be reached, or did not answer in time."""


class StoreNotFoundError(StoreError):
    """The index or collection does not exist."""


def _make(name: str, *bases: type) -> type:
    cls = type(name, bases, {"__module__": __name__})
    globals()[name] = register(cls)
    return cls


for _engine in ("OpenSearch", "Elasticsearch"):
    _make(_engine + "TransportError", StoreError)
    _conn = _make(_engine + "ConnectionError", StoreConnectionError)
    _make(_engine + "ConnectionTimeout", _conn)
    _make(_engine + "NotFoundError", StoreNotFoundError)
_make("ChromaError", StoreError)
_make("ChromaNotFoundError", StoreNotFoundError)
_make("HttpxConnectError", StoreConnectionError)
_timeout = _make("HttpxTimeoutException", StoreConnectionError)
_make("HttpxConnectTimeout", _timeout)
_make("HttpxReadTimeout", _timeout)

__all__ = [name for name, value in list(globals().items())
           if isinstance(value, type) and issubclass(value, StoreError)]
