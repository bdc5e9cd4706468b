"""PDFMinerWordLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

PDFMinerWordLoader = _loader_pdf.PDFMinerWordLoader

__all__ = ["PDFMinerWordLoader"]
