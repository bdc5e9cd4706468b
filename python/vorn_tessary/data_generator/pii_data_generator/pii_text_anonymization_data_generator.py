"""PIITextAnonymizationDataGenerator: PII in element text replaced by
placeholders through a named-entity analyser that the caller's factory
builds per call; the mapping back is kept in the element's metadata.

Taking the class loads the "pii" extra (language detection over CLD2):
without it that fails with MissingDependencyError, an ImportError; importing
this module alone loads nothing."""
from typing import Any, Callable

from vorn_privacy.pii_detector.text_anonymizer import BaseTextAnalyzer
from vorn_tessary._native import data_generator_pii as _native

_DEFAULT_NER_API_TIMEOUT = _native._DEFAULT_NER_API_TIMEOUT
# The one process-wide lock every language detection holds.
_LANGDETECT_LOCK = _native._LANGDETECT_LOCK
TextAnalyzerFactory = Callable[[str, str, float], BaseTextAnalyzer]


def __getattr__(name: str) -> Any:
    if name != "PIITextAnonymizationDataGenerator":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    _native.load_pii_extra()
    globals()[name] = _native.PIITextAnonymizationDataGenerator
    return globals()[name]


__all__ = ["PIITextAnonymizationDataGenerator"]
