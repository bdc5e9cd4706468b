"""PDF loaders."""
from vorn_tessary.loader.pdf.mupdf_loader import MuPDFLoader
from vorn_tessary.loader.pdf.mupdf_span_loader import MuPDFSpanLoader
from vorn_tessary.loader.pdf.pdf_page_loader import PDFPageLoader

__all__ = ["PDFPageLoader", "MuPDFLoader", "MuPDFSpanLoader"]
