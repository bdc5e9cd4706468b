"""PDFPlumberLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

PDFPlumberLoader = _loader_pdf.PDFPlumberLoader

__all__ = ["PDFPlumberLoader"]
