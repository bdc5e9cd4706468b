"""The error of a failed conversion."""
from vorn_tessary import _errors
from vorn_tessary.exceptions import BaseTessaryError  # noqa: F401  (its parent)

__all__ = _errors.declare(globals(), __name__)
