"""FlatTableUtils: the tables of one HTML table as the flat HTML loader
delivers it, a run of row elements carrying their cells."""
from vorn_tessary._native.utils_html import FlatTableUtils

__all__ = ["FlatTableUtils"]
