"""Prompt templates."""
from vorn_tessary._native import inference as _native

PromptBuilder = _native.PromptBuilder

__all__ = ["PromptBuilder"]
