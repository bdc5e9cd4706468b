"""LLMTextRewriteDataGenerator: element text rewritten by a language model, the element's images attached."""
from vorn_tessary._native import data_generator as _native

DEFAULT_MODEL_ID = _native.DEFAULT_MODEL_ID
DEFAULT_SYSTEM_PROMPT = _native.REWRITE_DEFAULT_SYSTEM_PROMPT
DEFAULT_USER_PROMPT = _native.REWRITE_DEFAULT_USER_PROMPT
DEFAULT_MAX_CONCURRENT_REQUESTS = _native.DEFAULT_MAX_CONCURRENT_REQUESTS

LLMTextRewriteDataGenerator = _native.LLMTextRewriteDataGenerator

__all__ = ["LLMTextRewriteDataGenerator"]
