"""HTML loaders: pages from downloaded-page records, HTML files or HTML text."""
from vorn_tessary.loader.html.flat import HTMLFlatLoader
from vorn_tessary.loader.html.html_base_loader import HTMLBaseLoader
from vorn_tessary.loader.html.nested import HTMLNestedLoader

__all__ = ["HTMLFlatLoader", "HTMLBaseLoader", "HTMLNestedLoader"]
