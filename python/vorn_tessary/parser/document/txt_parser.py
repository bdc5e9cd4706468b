"""TXTParser."""
from vorn_tessary._native import parser_document as _doc

TXTParser = _doc.TXTParser

__all__ = ["TXTParser"]
