"""Kinds, recovery records and the 63 machine-stable codes of the regulation
error catalogue; the eight per-code registries are answered on first access."""
import enum
import importlib
from typing import List, Required, TypedDict

from vorn_tessary import _native

_n = _native.utils_id_regulation

IDRegulationErrorKind = enum.StrEnum("IDRegulationErrorKind", _n.error_kinds(), module=__name__)
IDRegulationErrorKind.__doc__ = "The kind of a catalogue entry: error, policy or degradation."
IDRegulationErrorCode = enum.StrEnum("IDRegulationErrorCode", _n.error_codes(), module=__name__)
IDRegulationErrorCode.__doc__ = 'The stable "VORN-KRV-" codes of the regulation errors.'


class RecoveryInfo(TypedDict, total=False):
    """Recovery guidance: ``retryable`` and, where present, the retry hints."""

    retryable: Required[bool]
    retry_after_seconds: int
    max_attempts: int
    escalate_when: str


_DERIVED_REGISTRY_NAMES = frozenset({
    "ID_REGULATION_ERROR_KIND", "ID_REGULATION_ERROR_RECOVERY", "ID_REGULATION_ERROR_RETRYABLE",
    "ID_REGULATION_ERROR_MESSAGES", "ID_REGULATION_ERROR_TRIGGERS", "ID_REGULATION_ERROR_CLASS_NAMES",
    "ID_REGULATION_UNSUPPORTED_BACKEND_CODES", "ID_REGULATION_VALIDATION_CODES",
})


def get_derived_registry(name: str):
    """The catalogue module's registry `name`, loading the catalogue on demand."""
    if name in _DERIVED_REGISTRY_NAMES:
        return getattr(importlib.import_module("vorn_tessary.utils.id_regulation.error_types"), name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def list_codes_module_names() -> List[str]:
    """This module's names with the eight derived registries, sorted."""
    return sorted(set(globals()) | _DERIVED_REGISTRY_NAMES)


__getattr__ = get_derived_registry
__dir__ = list_codes_module_names
