"""Parsers: give loaded elements their structure."""
from vorn_tessary.parser.base_parser import BaseParser
from vorn_tessary.parser.media_filter_parser import MediaFilterParser
from vorn_tessary.parser.pipeline_parser import PipelineParser

__all__ = ["BaseParser", "MediaFilterParser", "PipelineParser"]
