"""XLSXParser and the pattern of default sheet names."""
from vorn_tessary._native import parser_document as _doc

XLSXParser = _doc.XLSXParser
DEFAULT_SHEET_NAME_PATTERN = _doc.DEFAULT_SHEET_NAME_PATTERN

__all__ = ["XLSXParser"]
