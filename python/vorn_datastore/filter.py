"""Filters on record fields and query options."""
from vorn_tessary._native import datastore as _ds

F = _ds.F
Filter = _ds.Filter
QueryOptions = _ds.QueryOptions

__all__ = ["F", "Filter", "QueryOptions"]
