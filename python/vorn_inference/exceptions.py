"""Errors of the embedding providers."""
from vorn_core.exceptions import BaseError
from vorn_tessary._errors import register


@register
class ProviderError(BaseError):
    """The provider answered with an error."""


@register
class ProviderConnectionError(ProviderError):
    """The provider could not be reached."""


__all__ = ["ProviderError", "ProviderConnectionError"]
