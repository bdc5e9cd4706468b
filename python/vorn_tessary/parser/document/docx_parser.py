"""DOCXParser."""
from vorn_tessary._native import parser_document as _doc

DOCXParser = _doc.DOCXParser

__all__ = ["DOCXParser"]
