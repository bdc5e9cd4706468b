"""Default system prompts and user templates of the two compliance extractors."""
from vorn_tessary._native import data_generator_regulation_compliance as _native

DEFAULT_CONCEPT_SYSTEM_PROMPT: str = _native.DEFAULT_CONCEPT_SYSTEM_PROMPT
DEFAULT_CONCEPT_USER_PROMPT: str = _native.DEFAULT_CONCEPT_USER_PROMPT
DEFAULT_OBLIGATION_SYSTEM_PROMPT: str = _native.DEFAULT_OBLIGATION_SYSTEM_PROMPT
DEFAULT_OBLIGATION_USER_PROMPT: str = _native.DEFAULT_OBLIGATION_USER_PROMPT
