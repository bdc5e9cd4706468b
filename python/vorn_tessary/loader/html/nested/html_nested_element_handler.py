"""The record of an ordinary element of the nested walk: its tag, its
class and, for a link, its href."""
from vorn_tessary._native.loader_html_nested import get_element

__all__ = ["get_element"]
