"""The PII anonymisation data generator (the "pii" extra, loaded when the
class is first asked for)."""
from typing import Any

from vorn_tessary.data_generator.pii_data_generator import pii_text_anonymization_data_generator as _module


def __getattr__(name: str) -> Any:
    if name != "PIITextAnonymizationDataGenerator":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = _module.PIITextAnonymizationDataGenerator
    return globals()[name]


__all__ = ["PIITextAnonymizationDataGenerator"]
