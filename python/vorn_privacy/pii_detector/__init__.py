"""PII detection and anonymisation."""
from vorn_privacy.pii_detector.text_anonymizer import BaseTextAnalyzer, HttpTextAnalyzer, TextAnonymizer

__all__ = ["BaseTextAnalyzer", "HttpTextAnalyzer", "TextAnonymizer"]
