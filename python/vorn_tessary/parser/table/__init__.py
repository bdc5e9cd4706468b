"""Table caption parser."""
from vorn_tessary.parser.table.table_caption_parser import TableCaptionParser

__all__ = ["TableCaptionParser"]
