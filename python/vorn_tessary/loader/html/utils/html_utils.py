"""The page utilities every web page passes through on its way into
elements: the HTML check, downloaded-page records, the page-head metadata
and title element, and link resolution against the page URL."""
from vorn_tessary import _native

_n = _native.utils_html

CONTENT_KEY = "content"
ELEMENT_METADATA_KEY = "element_metadata"

is_html_content = _n.is_html_content
is_html_json = _n.is_html_json
read_html_json = _n.read_html_json
extract_html_head = _n.extract_html_head
extract_html_title_tag = _n.extract_html_title_tag
resolve_relative_url = _n.resolve_relative_url
HtmlResponse = _n.HtmlResponse

__all__ = ["CONTENT_KEY", "ELEMENT_METADATA_KEY", "is_html_content", "is_html_json",
           "read_html_json", "extract_html_head", "extract_html_title_tag",
           "resolve_relative_url", "HtmlResponse"]
