"""The HTML loaders' own exception."""
from vorn_tessary.loader.html.exception.html_load_exception import HtmlLoadException

__all__ = ["HtmlLoadException"]
