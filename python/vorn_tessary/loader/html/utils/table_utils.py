"""One HTML table as a grid of cell texts with row types, and its text rendering."""
from vorn_tessary._native.utils_html import TableUtils

__all__ = ["TableUtils"]
