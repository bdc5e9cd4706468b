"""The regulation error family: base errors, safe diagnostics, once-only
failure recording, catalogue lookup and the failure classifiers.

The work is native; this module gives it its Python names and turns a caught
Python exception into the facts the native diagnostics read (type name,
families, validation tags, stack), never its message text alone.
"""
import importlib
import json
import logging
import sys
import traceback
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

from vorn_core.exceptions import BaseError
from vorn_core.exceptions import DebugInfo as CoreDebugInfo
from vorn_tessary import _native
from vorn_tessary.utils.id_regulation.error_codes import (IDRegulationErrorCode,
                                                          IDRegulationErrorKind, RecoveryInfo)

_n = _native.utils_id_regulation

_ALLOWED_CONTEXT_KEYS = frozenset(_n.allowed_context_keys())
_MAX_CONTEXT_STRING_LENGTH = _n.MAX_CONTEXT_STRING_LENGTH
_SERVICE_NAME = "vorn-tessary"

CHUNKER_ROUTE_REASON_LOAD_FAILED = "chunker_route_load_failed"
CHUNKER_ROUTE_REASON_INPUT_INVALID = "chunker_route_input_invalid"
CHUNKER_ROUTE_REASON_NOT_REGULATION = "chunker_route_not_regulation"
ROUTE_REASON_TO_ERROR_CODE: Dict[str, IDRegulationErrorCode] = {
    reason: IDRegulationErrorCode(code) for reason, code in _n.route_reasons()}
ERROR_CODE_TO_ROUTE_REASON: Dict[IDRegulationErrorCode, str] = {
    code: reason for reason, code in ROUTE_REASON_TO_ERROR_CODE.items()}

FailureSink = Callable[[Dict[str, Any]], None]
_FAILURE_SINK_SLOT: List[Optional[FailureSink]] = [None]

DebugInfo = CoreDebugInfo

_PROVIDER_ERROR_TYPES = ("ProviderAuthError", "ProviderRateLimitError", "APITimeoutError",
                         "ContextOverflowError", "ModelNotFoundError", "ProviderInvalidArgsError")


def new_reference_id() -> str:
    """A new random version 4 UUID in canonical lower-case text."""
    return _n.new_reference_id()


def digest_source(source: str) -> str:
    """The first 12 hexadecimal characters of the SHA-256 of `source`."""
    if not isinstance(source, str):
        raise TypeError(f"Strings must be encoded before hashing, not {type(source).__name__}")
    return _n.digest_source(source)


def sanitize_context(context: Optional[Dict[str, Any]]) -> Dict[str, Any]:
    """A new context of allowlisted keys, every text cut to 128 characters."""
    return _n.sanitize_context(context)


def _provider_error_type(exc: BaseException) -> Optional[str]:
    try:
        module = importlib.import_module("vorn_inference.exceptions")
    except ImportError:
        return None
    types = [getattr(module, name, None) for name in _PROVIDER_ERROR_TYPES]
    if any(t is None for t in types):
        return None
    for name, cls in zip(_PROVIDER_ERROR_TYPES, types):
        if isinstance(exc, cls):
            return name
    return None


def _validation_facts(exc: BaseException) -> Dict[str, Any]:
    errors = getattr(exc, "errors", None)
    if not callable(errors):
        return {}
    try:
        entries = []
        for entry in errors(include_input=False):
            if not isinstance(entry, dict):
                entries.append(None)
                continue
            loc = [str(part) for part in entry.get("loc", ())]
            entries.append({"loc": loc, "type": str(entry.get("type", "error"))})
        return {"validation_errors": entries}
    except Exception:  # pylint: disable=broad-except
        return {"validation_errors": [], "validation_listing_failed": True}


def _substitute_type_name(exc: BaseException) -> str:
    try:
        type(exc)("substitute")
        return ""
    except Exception:  # pylint: disable=broad-except
        return "RuntimeError"


def _caught(exc: Optional[BaseException]) -> Optional[Dict[str, Any]]:
    """The facts of a caught exception that the native diagnostics read."""
    if exc is None:
        return None
    try:
        message = str(exc)
    except Exception:  # pylint: disable=broad-except
        message = ""
    facts: Dict[str, Any] = {
        "type_name": type(exc).__name__,
        "module": getattr(type(exc), "__module__", None) or "",
        "message": message,
        "is_interrupt": _native.is_interrupt(exc),
        "is_os_error": isinstance(exc, OSError),
        "is_timeout_error": isinstance(exc, TimeoutError),
        "is_connection_error": isinstance(exc, ConnectionError),
        "is_value_error": isinstance(exc, ValueError),
        "is_type_error": isinstance(exc, TypeError),
        "is_key_error": isinstance(exc, KeyError),
        "is_json_decode_error": isinstance(exc, json_decode_error_type()),
        "stack": traceback.format_tb(exc.__traceback__) if exc.__traceback__ else [],
        "substitute_type_name": _substitute_type_name(exc),
        "provider_error_type": _provider_error_type(exc),
    }
    if isinstance(exc, IDRegulationBaseError):
        facts["regulation_code"] = str(exc.code)
        facts["message"] = exc.message
    debug_info = getattr(exc, "debug_info", None)
    if isinstance(debug_info, dict):
        try:
            json.dumps(debug_info)
            facts["debug_info"] = debug_info
        except (TypeError, ValueError):
            pass
    facts.update(_validation_facts(exc))
    return facts


def _exc_info_facts(exc_info: Union[bool, BaseException, None]) -> Tuple[str, Optional[dict]]:
    if isinstance(exc_info, BaseException):
        return "error", _caught(exc_info)
    if exc_info is True:
        return "current", _caught(sys.exc_info()[1])
    return "none", None


def _safe_detail_for_log(detail: Optional[str], exc: Optional[BaseException] = None) -> Optional[str]:
    """`detail` without an error; with one, its validation tags or type name."""
    return _n.safe_detail_for_log(detail, _caught(exc))


def _format_safe_traceback(exc: BaseException) -> str:
    """The stack of `exc` ending in its type name and safe message."""
    return _n.format_safe_traceback(_caught(exc))


def _format_exception_traceback(exc_info: Union[bool, BaseException, None]) -> str:
    """The safe traceback of the error `exc_info` designates, or ""."""
    return _n.format_exception_traceback(*_exc_info_facts(exc_info))


def _build_debug_info(exc: Optional[BaseException], *, include_traceback: bool = True) -> Optional[DebugInfo]:
    """The debug record of a caught error, without its message text."""
    return _n.build_debug_info(_caught(exc), include_traceback)


class IDRegulationBaseError(BaseError, abstract=True):
    """Root of the regulation errors: a catalogue code, kind and recovery hint,
    a reference id per occurrence, an allowlisted context and public payloads."""

    code: Optional[str] = None
    default_message: Optional[str] = None
    kind: IDRegulationErrorKind = IDRegulationErrorKind.ERROR
    recovery: RecoveryInfo = RecoveryInfo(retryable=False)
    trigger: str = ""

    def __init__(self, message: Optional[str] = None, *, debug_info: Optional[DebugInfo] = None,
                 reference_id: Optional[str] = None, context: Optional[Dict[str, Any]] = None,
                 recovery: Optional[RecoveryInfo] = None, retryable: Optional[bool] = None,
                 exc: Optional[BaseException] = None):
        self._build(message, debug_info, reference_id, context, recovery, retryable, exc)

    def _build(self, message, debug_info, reference_id, context, recovery, retryable, exc,
               batches_committed=None, rows_written=None):
        if type(self).__dict__.get("__abstract__"):
            BaseError.__init__(self, message)  # refuses abstract classes
        fields = _n.build_error(self.code, message, debug_info, reference_id, context, recovery,
                                retryable, _caught(exc), batches_committed, rows_written)
        BaseError.__init__(self, message, debug_info=fields.pop("debug_info"))
        for key, value in fields.items():
            setattr(self, key, value)

    @property
    def error(self) -> "IDRegulationBaseError":
        """The error itself."""
        return self

    def to_public_dict(self) -> Dict[str, Any]:
        """code, kind, message, referenceId, retryable, timestamp, recovery, context."""
        return _n.to_public_dict(self)

    def to_dict(self) -> Dict[str, Any]:
        """The public payload (older name)."""
        return self.to_public_dict()

    def to_debug_dict(self) -> Dict[str, Any]:
        """The public payload with debugInfo appended."""
        return _n.to_debug_dict(self)

    def with_recorded(self, recorded: bool = True) -> "IDRegulationBaseError":
        """Sets the recorded flag; returns this same error."""
        self.recorded = recorded
        return self


class IDRegulationValidationError(IDRegulationBaseError, ValueError, abstract=True):
    """Validation and configuration failures; also a ValueError."""


class IDRegulationUnsupportedBackendError(IDRegulationValidationError, TypeError, abstract=True):
    """Unsupported graph backend; also a TypeError."""


IDRegulationDomainError = IDRegulationBaseError
IDRegulationError = IDRegulationBaseError

_CATALOG_READY_SLOT: List[bool] = [False]
ERROR_BY_CODE: Dict[str, type] = {}
ERROR_BY_ENUM: Dict[IDRegulationErrorCode, type] = {}
ID_REGULATION_ERROR_TYPES: List[type] = []
ID_REGULATION_ERROR_MESSAGES: Dict[IDRegulationErrorCode, str] = {}
ID_REGULATION_ERROR_RETRYABLE: Dict[IDRegulationErrorCode, bool] = {}


def register_error_catalog(types: Sequence[type], by_code: Dict[str, type],
                           by_enum: Dict[IDRegulationErrorCode, type],
                           messages: Dict[IDRegulationErrorCode, str],
                           retryable: Dict[IDRegulationErrorCode, bool]) -> None:
    """Refills the installed tables in place and marks the catalogue ready."""
    ID_REGULATION_ERROR_TYPES.clear()
    ID_REGULATION_ERROR_TYPES.extend(types)
    for table, entries in ((ERROR_BY_CODE, by_code), (ERROR_BY_ENUM, by_enum),
                           (ID_REGULATION_ERROR_MESSAGES, messages),
                           (ID_REGULATION_ERROR_RETRYABLE, retryable)):
        table.clear()
        table.update(entries)
    _CATALOG_READY_SLOT[0] = True


def _ensure_error_catalog() -> None:
    if not _CATALOG_READY_SLOT[0]:
        importlib.import_module("vorn_tessary.utils.id_regulation.error_types")


def resolve_error_type(code: Union[IDRegulationErrorCode, str]) -> type:
    """The catalogue class of a code member or full code text (KeyError otherwise)."""
    _ensure_error_catalog()
    if isinstance(code, IDRegulationErrorCode):
        return ERROR_BY_ENUM[code]
    return ERROR_BY_CODE[str(code)]


def register_failure_sink(sink: Optional[FailureSink]) -> None:
    """Sends every later recorded failure to `sink` (None restores logging)."""
    _FAILURE_SINK_SLOT[0] = sink
    _n.register_failure_sink(sink)


def build_log_kwargs(reference_id: str, **fields: Any) -> Dict[str, Any]:
    """{"extra": {...}} for a structured log line; "code" becomes "error_code"."""
    return _n.build_log_kwargs(reference_id, fields)


def log_id_regulation_error(logger: logging.Logger, error: IDRegulationBaseError, *,
                            level: int = logging.WARNING, detail: Optional[str] = None,
                            exc_info: Union[bool, BaseException, None] = False) -> None:
    """One structured line for `error`, and a DEBUG line with its safe traceback."""
    _n.log_id_regulation_error(logger.name, error, level, detail, *_exc_info_facts(exc_info))


def record_id_regulation_failure(error: IDRegulationBaseError, *, logger: Optional[logging.Logger] = None,
                                 level: int = logging.WARNING, detail: Optional[str] = None,
                                 exc_info: Union[bool, BaseException, None] = False,
                                 force: bool = False) -> IDRegulationBaseError:
    """Records `error` once per occurrence, to the sink, the logger or the log."""
    recorded = _n.record_id_regulation_failure(error, None if logger is None else logger.name, level,
                                               detail, *_exc_info_facts(exc_info), force)
    return error.with_recorded(recorded) if recorded else error


def attach_error_fields(result: Dict[str, Any], error: IDRegulationBaseError) -> Dict[str, Any]:
    """Sets "error_message" and "error" (the public payload) on `result`."""
    result["error_message"] = error.message
    result["error"] = error.to_public_dict()
    return result


def _indexer_operation_fallback_code(operation: str) -> IDRegulationErrorCode:
    return IDRegulationErrorCode(_n.indexer_operation_fallback_code(operation))


def _classify_neo4jish_indexer_exception(exc: BaseException, operation: str):
    pair = _n.classify_neo4jish_indexer_exception(_caught(exc), operation)
    return None if pair is None else (IDRegulationErrorCode(pair[0]), pair[1])


def classify_indexer_exception(exc: BaseException, operation: str = "write") -> Tuple[IDRegulationErrorCode, str]:
    """(code, public message) for a failed graph-store call."""
    _ensure_error_catalog()
    code, message = _n.classify_indexer_exception(_caught(exc), operation)
    return IDRegulationErrorCode(code), message


def json_decode_error_type() -> type:
    """The error the JSON reader raises on malformed text."""
    return json.JSONDecodeError


def classify_route_load_exception(exc: BaseException) -> Tuple[IDRegulationErrorCode, bool]:
    """(code, retryable) for a failure to load or parse router input."""
    code, retryable = _n.classify_route_load_exception(_caught(exc))
    return IDRegulationErrorCode(code), retryable


_COMPLIANCE_LLM_HEURISTICS = tuple(
    (tokens, IDRegulationErrorCode(code)) for tokens, code in _n.compliance_llm_heuristics())


def classify_compliance_llm_exception(exc: BaseException) -> IDRegulationErrorCode:
    """One of the eight compliance codes for a failed model call."""
    return IDRegulationErrorCode(_n.classify_compliance_llm_exception(_caught(exc)))


def _classify_typed_compliance_llm_exception(exc: BaseException) -> Optional[IDRegulationErrorCode]:
    code = _n.classify_typed_compliance_llm_exception(_caught(exc))
    return None if code is None else IDRegulationErrorCode(code)


def _classify_heuristic_compliance_llm_exception(exc: BaseException) -> IDRegulationErrorCode:
    return IDRegulationErrorCode(_n.classify_heuristic_compliance_llm_exception(_caught(exc)))


def map_route_reason_to_error_code(reason: str) -> IDRegulationErrorCode:
    """The code of a route reason (KeyError for any other text)."""
    return ROUTE_REASON_TO_ERROR_CODE[reason]


def map_error_code_to_route_reason(code: Union[IDRegulationErrorCode, str]) -> str:
    """The route reason of a code (ValueError for no code, KeyError for no reason)."""
    member = code if isinstance(code, IDRegulationErrorCode) else IDRegulationErrorCode(str(code))
    return ERROR_CODE_TO_ROUTE_REASON[member]


def map_route_reasons_to_error_codes(reasons: Sequence[str]) -> List[str]:
    """The code texts of `reasons`, in order."""
    return [map_route_reason_to_error_code(reason).value for reason in reasons]
