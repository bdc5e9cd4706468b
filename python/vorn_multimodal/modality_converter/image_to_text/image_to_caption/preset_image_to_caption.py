"""The preset prompts of the language-model image captioner."""
from vorn_tessary._native import data_generator_image as _native

DEFAULT_SYSTEM_PROMPT = _native.DEFAULT_SYSTEM_PROMPT
DEFAULT_USER_PROMPT = _native.DEFAULT_USER_PROMPT

__all__ = ["DEFAULT_SYSTEM_PROMPT", "DEFAULT_USER_PROMPT"]
