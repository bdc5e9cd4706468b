"""The privacy SDK: PII in text replaced by restorable placeholders through a
named-entity analyser, and language detection (the "pii" extra)."""
from vorn_privacy.pii_detector.text_anonymizer import (
    BaseTextAnalyzer,
    HttpTextAnalyzer,
    TextAnonymizer,
    restore_placeholders,
)

__all__ = ["BaseTextAnalyzer", "HttpTextAnalyzer", "TextAnonymizer", "restore_placeholders"]
