"""MuPDFLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

MuPDFLoader = _loader_pdf.MuPDFLoader

__all__ = ["MuPDFLoader"]
