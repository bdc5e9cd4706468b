"""Shared utility functions for indexer submodules."""
from vorn_tessary._native import indexer_utils as _utils

dict_to_hashable = _utils.dict_to_hashable
hashable_to_dict = _utils.hashable_to_dict
filter_kwargs_by_signature = _utils.filter_kwargs_by_signature

__all__ = ["dict_to_hashable", "hashable_to_dict", "filter_kwargs_by_signature"]
