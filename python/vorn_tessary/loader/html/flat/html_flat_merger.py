"""The flat HTML walk's merger: a node's collected content merged as its
tag merges it (links, paragraphs, headings, lists, media and tables)."""
from vorn_tessary._native.loader_html_flat import merge_html_elements

__all__ = ["merge_html_elements"]
