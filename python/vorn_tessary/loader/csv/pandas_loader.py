"""PandasLoader and the extensions it accepts."""
from vorn_tessary._native import loader_csv as _csv

PandasLoader = _csv.PandasLoader
CSV_VARIANTS = list(_csv.CSV_VARIANTS)

__all__ = ["PandasLoader"]
