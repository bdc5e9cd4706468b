"""LLMDerivedElementDataGenerator: language-model companion elements spliced into a chunk chain right after their targets."""
from vorn_tessary._native import data_generator as _native

DEFAULT_MODEL_ID = _native.DEFAULT_MODEL_ID
DEFAULT_MAX_CONCURRENT_REQUESTS = _native.DEFAULT_MAX_CONCURRENT_REQUESTS
TEXT_PLACEHOLDER = _native.TEXT_PLACEHOLDER
DERIVED_FROM_CHUNK_FIELD = _native.DERIVED_FROM_CHUNK_FIELD
DERIVATION_KIND_FIELD = _native.DERIVATION_KIND_FIELD
DERIVED_CHUNKS_FIELD = _native.DERIVED_CHUNKS_FIELD
_REQUIRED_METADATA_FIELDS = ("chunk_id", "previous_chunk", "next_chunk", "order")

LLMDerivedElementDataGenerator = _native.LLMDerivedElementDataGenerator

__all__ = ["LLMDerivedElementDataGenerator"]
