"""HTML loaders: pages from downloaded-page records, HTML files or HTML text."""
from vorn_tessary.loader.html.html_base_loader import HTMLBaseLoader

__all__ = ["HTMLBaseLoader"]
