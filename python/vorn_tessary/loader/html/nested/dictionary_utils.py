"""DictionaryUtils: optional keys of the nested page records."""
from vorn_tessary._native.loader_html_nested import DictionaryUtils

__all__ = ["DictionaryUtils"]
