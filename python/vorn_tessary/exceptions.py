"""The library's coded errors.

Every error carries a stable ``code`` ("VORN-KRV-..."), a user-facing
``message`` and a ``debug_info`` record with the technical detail.
"""
import traceback as _traceback
from typing import Optional

from vorn_core.exceptions import BaseError, DebugInfo
from vorn_tessary import _errors


class TessaryDebugInfo(DebugInfo, total=False):
    """Debug information of a coded error; adds the wrapping component."""

    component: str


class BaseTessaryError(BaseError, abstract=True):
    """Root of the library's coded errors."""

    def __init__(self, message: Optional[str] = None, *, component: Optional[str] = None,
                 error: Optional[BaseException] = None):
        debug_info = TessaryDebugInfo(class_name=type(self).__name__)
        if component is not None:
            debug_info["component"] = component
        if error is not None:
            debug_info["error_type"] = type(error).__name__
            debug_info["original_message"] = str(error)
            debug_info["traceback"] = "".join(_traceback.format_exception(error))
        super().__init__(message, debug_info=debug_info)


class ValidationError(ValueError):
    """A record (element, metadata, validator record) failed validation."""


_errors.register(BaseTessaryError)
__all__ = ["TessaryDebugInfo", "BaseTessaryError", "ValidationError"]
__all__ += _errors.declare(globals(), __name__)
