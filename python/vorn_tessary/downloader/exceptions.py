"""Coded errors that only downloaders raise: InvalidInputError and
IntegrationNotFoundError."""
from vorn_tessary import _errors
from vorn_tessary.exceptions import BaseTessaryError  # noqa: F401  (their parent)

__all__ = _errors.declare(globals(), __name__)
