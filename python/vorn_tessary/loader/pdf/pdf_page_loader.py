"""PDFPageLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

PDFPageLoader = _loader_pdf.PDFPageLoader

__all__ = ["PDFPageLoader"]
