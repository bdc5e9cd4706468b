"""The removal filter of the HTML loaders: a subclass overrides the list
getters (get_partial_class, get_full_class, get_html_tags), and the native
walks ask it for every element."""
from vorn_tessary._native.utils_html import RemovedComponents

__all__ = ["RemovedComponents"]
