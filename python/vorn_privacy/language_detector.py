"""Language detection with langdetect's codes, over CLD2 (the "pii" extra,
loaded on first use)."""
from vorn_tessary._native import data_generator_pii as _native

detect_language = _native.detect_language

__all__ = ["detect_language"]
