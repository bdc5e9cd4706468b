"""PDFParser and the bands it reads page furniture from."""
from vorn_tessary._native import parser_document as _doc

PDFParser = _doc.PDFParser
HEADER_THRESHOLD_POSITION = _doc.HEADER_THRESHOLD_POSITION
FOOTER_THRESHOLD_POSITION = _doc.FOOTER_THRESHOLD_POSITION
FOOTNOTE_POSITION_RATIO = _doc.FOOTNOTE_POSITION_RATIO
ROLE_TO_STRUCTURE = _doc.ROLE_TO_STRUCTURE
CLASS_NAME_TO_STRUCTURE = _doc.CLASS_NAME_TO_STRUCTURE

__all__ = ["PDFParser"]
