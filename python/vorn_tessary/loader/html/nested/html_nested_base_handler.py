"""The nested HTML walk: a page node into its nested records, its leaves
and the handlers of the leaf tags."""
from vorn_tessary._native.loader_html_nested import (create_text_dict, get_element_content, get_handler,
                                                     handle_base_element, is_base_element)

__all__ = ["get_element_content", "is_base_element", "handle_base_element", "get_handler", "create_text_dict"]
