"""Element records and component-type enumerations."""
from vorn_tessary.model.chunker_type import ChunkerType
from vorn_tessary.model.converter_type import ConverterType
from vorn_tessary.model.downloader_type import DownloaderType
from vorn_tessary.model.element import Element
from vorn_tessary.model.element_metadata import ElementMetadata
from vorn_tessary.model.loader_type import LoaderType
from vorn_tessary.model.parser_type import ParserType

__all__ = ["ChunkerType", "ConverterType", "DownloaderType", "Element", "ElementMetadata",
           "LoaderType", "ParserType"]
