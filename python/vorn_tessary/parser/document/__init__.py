"""Document structure parsers."""
from vorn_tessary.parser.document.pdf_parser import PDFParser

__all__ = ["PDFParser"]
