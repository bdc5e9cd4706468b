"""Document structure parsers."""
from vorn_tessary.parser.document.docx_parser import DOCXParser
from vorn_tessary.parser.document.google_docs_json_parser import GoogleDocsJSONParser
from vorn_tessary.parser.document.pdf_parser import PDFParser
from vorn_tessary.parser.document.pptx_parser import PPTXParser
from vorn_tessary.parser.document.txt_parser import TXTParser
from vorn_tessary.parser.document.xlsx_parser import XLSXParser

__all__ = ["DOCXParser", "GoogleDocsJSONParser", "PDFParser", "PPTXParser", "TXTParser",
           "XLSXParser"]
