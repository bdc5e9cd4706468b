"""PDFMinerLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

PDFMinerLoader = _loader_pdf.PDFMinerLoader

__all__ = ["PDFMinerLoader"]
