"""normalize_errors: every ordinary failure of a wrapped operation becomes
one logged UnexpectedError naming the component."""
import functools
from typing import Any, Callable, TypeVar

from vorn_core.exceptions import BaseError
from vorn_core.logging import LoggerManager
from vorn_tessary.exceptions import UnexpectedError

_logger = LoggerManager().get_logger(__name__)
_T = TypeVar("_T", bound=Callable[..., Any])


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
            raise UnexpectedError(component=component, error=error) from error

    return wrapper  # type: ignore[return-value]


__all__ = ["normalize_errors"]
