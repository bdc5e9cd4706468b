"""PPTXParser."""
from vorn_tessary._native import parser_document as _doc

PPTXParser = _doc.PPTXParser

__all__ = ["PPTXParser"]
