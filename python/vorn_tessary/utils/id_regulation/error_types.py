"""The 63 catalogue classes of the regulation errors, made from the native
catalogue table, and the per-code registries derived from them."""
from typing import Dict, FrozenSet, Tuple

from vorn_tessary import _errors, _native
from vorn_tessary.utils.id_regulation import errors as _errors_module
from vorn_tessary.utils.id_regulation.error_codes import (IDRegulationErrorCode,
                                                          IDRegulationErrorKind, RecoveryInfo)

_n = _native.utils_id_regulation

ESCALATE_WHEN_AFTER_MAX_ATTEMPTS = _n.ESCALATE_WHEN_AFTER_MAX_ATTEMPTS

_ROOTS = {cls.__name__: cls for cls in (_errors_module.IDRegulationBaseError,
                                        _errors_module.IDRegulationValidationError,
                                        _errors_module.IDRegulationUnsupportedBackendError)}


def _partial_write_init(self, message=None, *, debug_info=None, reference_id=None, context=None,
                        recovery=None, retryable=None, exc=None, batches_committed=None,
                        rows_written=None):
    """Also carries the batches committed and rows written before the failure."""
    self._build(message, debug_info, reference_id, context, recovery, retryable, exc,
                batches_committed, rows_written)


def _declare(row) -> type:
    name, code, root, kind, recovery, message, trigger, description = row
    namespace = {"__module__": __name__, "__doc__": description, "code": code,
                 "default_message": message, "kind": IDRegulationErrorKind(kind),
                 "recovery": RecoveryInfo(**recovery), "trigger": trigger}
    if name == "IndexPartialWriteError":
        namespace["__init__"] = _partial_write_init
    cls = type(name, (_ROOTS[root],), namespace)
    globals()[name] = _errors.register(cls)
    return cls


ID_REGULATION_ERROR_TYPES: Tuple[type, ...] = tuple(_declare(row) for row in _n.catalogue())

ID_REGULATION_ERROR_KIND: Dict[IDRegulationErrorCode, IDRegulationErrorKind] = {
    IDRegulationErrorCode(c.code): c.kind for c in ID_REGULATION_ERROR_TYPES}
ID_REGULATION_ERROR_RECOVERY: Dict[IDRegulationErrorCode, RecoveryInfo] = {
    IDRegulationErrorCode(c.code): RecoveryInfo(**c.recovery) for c in ID_REGULATION_ERROR_TYPES}
ID_REGULATION_ERROR_RETRYABLE: Dict[IDRegulationErrorCode, bool] = {
    code: record["retryable"] for code, record in ID_REGULATION_ERROR_RECOVERY.items()}
ID_REGULATION_ERROR_MESSAGES: Dict[IDRegulationErrorCode, str] = {
    IDRegulationErrorCode(c.code): c.default_message for c in ID_REGULATION_ERROR_TYPES}
ID_REGULATION_ERROR_TRIGGERS: Dict[IDRegulationErrorCode, str] = {
    IDRegulationErrorCode(c.code): c.trigger for c in ID_REGULATION_ERROR_TYPES}
ID_REGULATION_ERROR_CLASS_NAMES: Dict[IDRegulationErrorCode, str] = {
    IDRegulationErrorCode(c.code): c.__name__ for c in ID_REGULATION_ERROR_TYPES}
ID_REGULATION_UNSUPPORTED_BACKEND_CODES: FrozenSet[IDRegulationErrorCode] = frozenset(
    IDRegulationErrorCode(c.code) for c in ID_REGULATION_ERROR_TYPES
    if issubclass(c, _errors_module.IDRegulationUnsupportedBackendError))
ID_REGULATION_VALIDATION_CODES: FrozenSet[IDRegulationErrorCode] = frozenset(
    IDRegulationErrorCode(c.code) for c in ID_REGULATION_ERROR_TYPES
    if issubclass(c, _errors_module.IDRegulationValidationError)
    and not issubclass(c, _errors_module.IDRegulationUnsupportedBackendError))
ERROR_BY_CODE: Dict[str, type] = {c.code: c for c in ID_REGULATION_ERROR_TYPES}
ERROR_BY_ENUM: Dict[IDRegulationErrorCode, type] = {
    IDRegulationErrorCode(c.code): c for c in ID_REGULATION_ERROR_TYPES}

_errors_module.register_error_catalog(ID_REGULATION_ERROR_TYPES, ERROR_BY_CODE, ERROR_BY_ENUM,
                                      ID_REGULATION_ERROR_MESSAGES, ID_REGULATION_ERROR_RETRYABLE)
