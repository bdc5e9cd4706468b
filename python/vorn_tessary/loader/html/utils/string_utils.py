"""Text operations of the HTML loaders."""
from vorn_tessary._native.utils_html import StringUtils

__all__ = ["StringUtils"]
