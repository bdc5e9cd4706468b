"""Parsers: give loaded elements their structure."""
from vorn_tessary.parser.base_parser import BaseParser

__all__ = ["BaseParser"]
