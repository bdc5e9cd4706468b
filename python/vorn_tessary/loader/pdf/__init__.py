"""PDF loaders."""
from vorn_tessary._native import loader_pdf as _loader_pdf

PDFMinerLoader = _loader_pdf.PDFMinerLoader
PDFMinerWordLoader = _loader_pdf.PDFMinerWordLoader

__all__ = ["PDFMinerLoader", "PDFMinerWordLoader"]
