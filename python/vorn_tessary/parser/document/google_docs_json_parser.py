"""GoogleDocsJSONParser and its named style table."""
from vorn_tessary._native import parser_document as _doc

GoogleDocsJSONParser = _doc.GoogleDocsJSONParser
_NAMED_STYLE_TO_STRUCTURE = _doc.NAMED_STYLE_TO_STRUCTURE

__all__ = ["GoogleDocsJSONParser"]
