"""Errors of the language-model and embedding providers."""
from vorn_core.exceptions import BaseError
from vorn_tessary._errors import register


@register
class ProviderError(BaseError):
    """The provider answered with an error."""


@register
class ProviderConnectionError(ProviderError):
    """The provider could not be reached."""


@register
class ProviderAuthError(ProviderError):
    """The provider refused the credentials (HTTP 401 or 403)."""


@register
class ProviderRateLimitError(ProviderError):
    """The provider is rate-limiting the caller (HTTP 429)."""


@register
class APITimeoutError(ProviderError):
    """The provider did not answer in time."""


@register
class ContextOverflowError(ProviderError):
    """The prompt exceeds the model's context window."""


@register
class ModelNotFoundError(ProviderError):
    """The provider does not know the model."""


@register
class ProviderInvalidArgsError(ProviderError):
    """The provider refused the request's arguments."""


@register
class ProviderServerError(ProviderError):
    """The provider failed on its side (HTTP 5xx)."""


@register
class MalformedResponseError(ProviderError):
    """The provider's answer is not a completion."""


__all__ = ["ProviderError", "ProviderConnectionError", "ProviderAuthError", "ProviderRateLimitError",
           "APITimeoutError", "ContextOverflowError", "ModelNotFoundError", "ProviderInvalidArgsError",
           "ProviderServerError", "MalformedResponseError"]
