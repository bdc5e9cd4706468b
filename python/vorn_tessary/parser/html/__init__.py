"""HTML structure parsers: flat elements by their tag chains, nested page records into numbered elements."""
from vorn_tessary.parser.html.flat.html_flat_parser import HTMLFlatParser
from vorn_tessary.parser.html.nested.html_nested_parser import HTMLNestedParser

__all__ = ["HTMLFlatParser", "HTMLNestedParser"]
