"""Retry policy of calls to outside services (language models)."""
from vorn_tessary._native.model import RetryConfig

__all__ = ["RetryConfig"]
