"""PDF loaders."""
from vorn_tessary.loader.pdf.mupdf_loader import MuPDFLoader
from vorn_tessary.loader.pdf.mupdf_span_loader import MuPDFSpanLoader
from vorn_tessary.loader.pdf.pdf_page_loader import PDFPageLoader
from vorn_tessary.loader.pdf.pdf_miner_loader import PDFMinerLoader
from vorn_tessary.loader.pdf.pdf_miner_word_loader import PDFMinerWordLoader
from vorn_tessary.loader.pdf.pdf_plumber_loader import PDFPlumberLoader
from vorn_tessary.loader.pdf.tabula_loader import TabulaLoader
from vorn_tessary.loader.pdf.text_inject_pdf_plumber_loader import TextInjectPDFPlumberLoader

__all__ = ["PDFPageLoader", "MuPDFLoader", "MuPDFSpanLoader", "PDFMinerLoader",
           "PDFMinerWordLoader", "PDFPlumberLoader", "TabulaLoader",
           "TextInjectPDFPlumberLoader"]
