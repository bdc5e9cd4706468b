"""The nested HTML walk: a page node into its nested records."""
from vorn_tessary._native.loader_html_nested import create_text_dict, get_element_content

__all__ = ["get_element_content", "create_text_dict"]
