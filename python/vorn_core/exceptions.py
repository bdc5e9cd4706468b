"""Base error of the error convention shared by the library and its hosts."""
from typing import Optional, TypedDict


class DebugInfo(TypedDict, total=False):
    """Technical detail of a failure; every key is optional."""

    class_name: str
    error_type: str
    original_message: str
    traceback: str


class BaseError(Exception):
    """Root of the error convention.

    A subclass may be declared with ``abstract=True``; such a class is never
    raised itself. ``code`` and ``default_message`` are None unless a subclass
    sets them.
    """

    code: Optional[str] = None
    default_message: Optional[str] = None

    def __init_subclass__(cls, abstract: bool = False, **kwargs):
        super().__init_subclass__(**kwargs)
        cls.__abstract__ = abstract

    def __init__(self, message: Optional[str] = None, *, debug_info: Optional[DebugInfo] = None):
        if type(self).__dict__.get("__abstract__"):
            raise TypeError(f"Can't instantiate abstract error class {type(self).__name__}")
        self.message = message if message is not None else self.default_message
        self.debug_info = debug_info if debug_info is not None else DebugInfo()
        super().__init__(self.message)
