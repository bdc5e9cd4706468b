"""GoogleDocsJSONLoader and its module settings."""
import logging

from vorn_tessary._native import loader_google as _google

GoogleDocsJSONLoader = _google.GoogleDocsJSONLoader

logger = logging.getLogger(__name__)

_REQUEST_TIMEOUT_SECONDS = _google._REQUEST_TIMEOUT_SECONDS
_DEFAULT_NAMED_STYLE = _google._DEFAULT_NAMED_STYLE
_SECTION_VARIANT_DEFAULT = "default"
_SECTION_VARIANT_FIRST_PAGE = "first_page"
_SECTION_VARIANT_EVEN_PAGE = "even_page"
_PLACEHOLDER_EQUATION = _google._PLACEHOLDER_EQUATION
_SHEETS_CHART_BASE_URL = _google._SHEETS_CHART_BASE_URL
_UNORDERED_GLYPH_TYPES = frozenset({"", "GLYPH_TYPE_UNSPECIFIED", "NONE"})

__all__ = ["GoogleDocsJSONLoader"]
