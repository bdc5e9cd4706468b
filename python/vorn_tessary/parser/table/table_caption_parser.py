"""TableCaptionParser, its option names and the default caption extractors."""
from vorn_tessary._native import parser_table as _table

TableCaptionParser = _table.TableCaptionParser
UPPER_ELEMENT_IS_CAPTION = _table.UPPER_ELEMENT_IS_CAPTION
LOWER_ELEMENT_IS_CAPTION = _table.LOWER_ELEMENT_IS_CAPTION
MAX_CAPTION_ELEMENTS = _table.MAX_CAPTION_ELEMENTS
MAX_CAPTION_LENGTH = _table.MAX_CAPTION_LENGTH
REMOVE_CAPTION_FROM_ELEMENT = _table.REMOVE_CAPTION_FROM_ELEMENT
UPPER_CAPTION_EXTRACTOR = _table.UPPER_CAPTION_EXTRACTOR
LOWER_CAPTION_EXTRACTOR = _table.LOWER_CAPTION_EXTRACTOR
TABLE_AND_CAPTION_STRUCTURE = _table.TABLE_AND_CAPTION_STRUCTURE
curry_upper_caption_extractor = _table.curry_upper_caption_extractor
curry_lower_caption_extractor = _table.curry_lower_caption_extractor

__all__ = ["TableCaptionParser", "curry_upper_caption_extractor",
           "curry_lower_caption_extractor"]
