"""HTMLJsonProcessor: one nested page record into numbered elements."""
from vorn_tessary._native.parser_html import HTMLJsonProcessor

__all__ = ["HTMLJsonProcessor"]
