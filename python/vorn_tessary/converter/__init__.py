"""Converters: turn legacy office files into formats the loaders read."""
from vorn_tessary.converter.base_converter import BaseConverter
from vorn_tessary.converter.exceptions import ConversionError
from vorn_tessary.converter.unoserver_converter import UnoserverConverter, UnoserverHostLocation
from vorn_tessary.converter.unoserver_doc_to_docx_converter import UnoserverDocToDocxConverter

__all__ = ["BaseConverter", "ConversionError", "UnoserverConverter", "UnoserverDocToDocxConverter",
           "UnoserverHostLocation"]
