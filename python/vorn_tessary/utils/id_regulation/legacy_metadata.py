"""Backward-compatible reads of superseded regulation metadata keys."""
from collections.abc import Mapping, Set

from vorn_tessary import _native

_n = _native.utils_id_regulation

read_amends_regulations = _n.read_amends_regulations
_coerce_to_id_list = _n.coerce_to_id_list

_LEGACY_KEY_SUMMARY_INTERVAL = _n._LEGACY_KEY_SUMMARY_INTERVAL
_LEGACY_KEY_SUMMARY_MILESTONES = _n._LEGACY_KEY_SUMMARY_MILESTONES


class _LegacyKeyOccurrences(Mapping):
    """The process-wide count of fallback reads, by legacy key: a live,
    read-only view of the counts the native reads keep."""

    def __getitem__(self, legacy_key):
        return _n.legacy_key_counts()[legacy_key]

    def __iter__(self):
        return iter(_n.legacy_key_counts())

    def __len__(self):
        return len(_n.legacy_key_counts())

    def __repr__(self):
        return repr(_n.legacy_key_counts())


class _ReportedLegacyKeys(Set):
    """The legacy keys a summary failure has been recorded for: a live,
    read-only view."""

    def __contains__(self, legacy_key):
        return legacy_key in _n.reported_legacy_keys()

    def __iter__(self):
        return iter(_n.reported_legacy_keys())

    def __len__(self):
        return len(_n.reported_legacy_keys())

    def __repr__(self):
        return repr(set(_n.reported_legacy_keys()))


_LEGACY_KEY_OCCURRENCES = _LegacyKeyOccurrences()
_REPORTED_LEGACY_KEYS = _ReportedLegacyKeys()

__all__ = ["read_amends_regulations"]
