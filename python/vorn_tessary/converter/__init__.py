"""Converters: turn legacy office files into formats the loaders read."""
from vorn_tessary.converter.base_converter import BaseConverter

__all__ = ["BaseConverter"]
