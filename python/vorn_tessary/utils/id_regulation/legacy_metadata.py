"""Backward-compatible reads of superseded regulation metadata keys."""
from vorn_tessary import _native

_n = _native.utils_id_regulation

read_amends_regulations = _n.read_amends_regulations
_coerce_to_id_list = _n.coerce_to_id_list

__all__ = ["read_amends_regulations"]
