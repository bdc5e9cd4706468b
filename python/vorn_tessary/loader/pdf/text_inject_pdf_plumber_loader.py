"""TextInjectPDFPlumberLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

TextInjectPDFPlumberLoader = _loader_pdf.TextInjectPDFPlumberLoader

__all__ = ["TextInjectPDFPlumberLoader"]
