"""ImageMIMENormalizationParser and its constants."""
from vorn_tessary._native import parser_image as _image

ImageMIMENormalizationParser = _image.ImageMIMENormalizationParser
SUPPORTED_TARGET_MIME_TYPES = _image.SUPPORTED_TARGET_MIME_TYPES
EMF_FILE_SUFFIX = _image.EMF_FILE_SUFFIX
WMF_FILE_SUFFIX = _image.WMF_FILE_SUFFIX
METAFILE_MIME_SUFFIXES = _image.METAFILE_MIME_SUFFIXES
OCTET_STREAM_MIME_TYPE = _image.OCTET_STREAM_MIME_TYPE
INKSCAPE_METAFILE_MIME_TYPES = _image.INKSCAPE_METAFILE_MIME_TYPES

__all__ = ["ImageMIMENormalizationParser"]
