"""TabulaLoader."""
from vorn_tessary._native import loader_pdf as _loader_pdf

TabulaLoader = _loader_pdf.TabulaLoader

__all__ = ["TabulaLoader"]
