"""normalize_errors: every ordinary failure of a wrapped operation becomes
one logged UnexpectedError naming the component."""
import functools
from typing import Any, Callable, TypeVar

from vorn_core.exceptions import BaseError
from vorn_core.logging import LoggerManager
from vorn_tessary.exceptions import UnexpectedError

_logger = LoggerManager().get_logger(__name__)
_T = TypeVar("_T", bound=Callable[..., Any])


def _message_naming(error):
    """None (the default message), or for a failure of the file system (a
    full disk, a read-only folder, a path through a regular file) the
    default message with the cause named, so the caller can act on it."""
    if (isinstance(error, OSError) and (error.errno is not None or str(error).startswith("[Errno "))
            and not isinstance(error, (TimeoutError, ConnectionError))):
        return f"{UnexpectedError.default_message} Cause: {error}"
    return None


def normalize_errors(method: _T) -> _T:
    """Wraps a component method: errors of the core SDK's convention pass
    unchanged; any other Exception is logged at warning level with its
    traceback and re-raised as UnexpectedError naming the receiver's class,
    chained from the caught error. Interrupts pass unchanged."""

    @functools.wraps(method)
    def wrapper(self, *args, **kwargs):
        try:
            return method(self, *args, **kwargs)
        except BaseError:
            raise
        except Exception as error:
            component = type(self).__name__
            _logger.warning("An unexpected error occurred in %s: %s", component, error,
                            exc_info=True)
            raise UnexpectedError(_message_naming(error), component=component, error=error) from error

    return wrapper  # type: ignore[return-value]


__all__ = ["normalize_errors"]
