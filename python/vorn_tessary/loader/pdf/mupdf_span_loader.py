"""MuPDFSpanLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

MuPDFSpanLoader = _loader_pdf.MuPDFSpanLoader

__all__ = ["MuPDFSpanLoader"]
