"""Parsers chained over one element list."""
from vorn_tessary._native import parser as _parser

PipelineParser = _parser.PipelineParser

__all__ = ["PipelineParser"]
