"""MediaFilterParser."""
from vorn_tessary._native import parser as _parser

MediaFilterParser = _parser.MediaFilterParser
MAX_MEDIA_CONTENT_LOG_LENGTH = _parser.MAX_MEDIA_CONTENT_LOG_LENGTH

__all__ = ["MediaFilterParser"]
