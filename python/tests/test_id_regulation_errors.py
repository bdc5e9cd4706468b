"""The regulation error family at the Python boundary: classes made from the
native catalogue with real built-in bases, string enums, lazy registries,
native errors arriving as their classes, recording and log privacy."""
import enum
import json
import logging
import subprocess
import sys

import pytest

from vorn_core.exceptions import BaseError
from vorn_tessary.utils import graph_namespace_utils as ns
from vorn_tessary.utils.id_regulation import error_codes as ec
from vorn_tessary.utils.id_regulation import errors as er
from vorn_tessary.utils.id_regulation import error_types as et
from vorn_tessary.utils.id_regulation import legacy_metadata

DOCUMENT_TEXT = "Setiap orang yang dengan sengaja melanggar Pasal 5 dipidana"


def test_codes_and_kinds_are_string_enums():
    code = ec.IDRegulationErrorCode
    assert issubclass(code, enum.StrEnum) and len(code) == 63
    assert code.PARSE_FAILED == "VORN-KRV-PARSE-FAILED" and str(code.PARSE_FAILED) == "VORN-KRV-PARSE-FAILED"
    assert {code.PARSE_FAILED: 1}["VORN-KRV-PARSE-FAILED"] == 1
    assert ec.IDRegulationErrorKind("policy") is ec.IDRegulationErrorKind.POLICY
    with pytest.raises(ValueError):
        code("vorn-krv-parse-failed")


def test_codes_module_answers_derived_registries_lazily():
    script = (
        "import sys\n"
        "from vorn_tessary.utils.id_regulation import error_codes as ec\n"
        "mod = 'vorn_tessary.utils.id_regulation.error_types'\n"
        "assert 'ID_REGULATION_ERROR_MESSAGES' in dir(ec) and mod not in sys.modules\n"
        "msgs = ec.ID_REGULATION_ERROR_MESSAGES\n"
        "from vorn_tessary.utils.id_regulation import errors\n"
        "assert msgs is sys.modules[mod].ID_REGULATION_ERROR_MESSAGES and msgs is ec.ID_REGULATION_ERROR_MESSAGES\n"
        "assert msgs == errors.ID_REGULATION_ERROR_MESSAGES and msgs is not errors.ID_REGULATION_ERROR_MESSAGES\n")
    subprocess.run([sys.executable, "-c", script], check=True)
    with pytest.raises(AttributeError, match=r"^module 'vorn_tessary.utils.id_regulation.error_codes' "
                                             r"has no attribute 'ERROR_BY_CODE'$"):
        ec.ERROR_BY_CODE  # pylint: disable=pointless-statement


@pytest.mark.parametrize("cls, value_error, type_error", [
    (et.ChunkerEmptyInputError, False, False),
    (et.MetadataShapeInvalidError, True, False),
    (et.IndexUnsupportedBackendError, True, True),
])
def test_catalogue_classes_have_real_builtin_bases(cls, value_error, type_error):
    assert issubclass(cls, er.IDRegulationError) and issubclass(cls, BaseError)
    assert issubclass(cls, ValueError) == value_error and issubclass(cls, TypeError) == type_error
    assert cls.code == ec.IDRegulationErrorCode(cls.code) and type(cls.code) is str
    assert cls.__doc__ == f"ID Regulation error ``{cls.code}``."
    with pytest.raises(TypeError):
        er.IDRegulationValidationError()


def test_registries_derive_from_the_classes():
    assert len(et.ID_REGULATION_ERROR_TYPES) == 63 and et.ID_REGULATION_ERROR_TYPES[-1] is et.ErrorPayloadInvalidError
    assert sum(et.ID_REGULATION_ERROR_RETRYABLE.values()) == 12
    assert et.ID_REGULATION_UNSUPPORTED_BACKEND_CODES == {ec.IDRegulationErrorCode.INDEX_UNSUPPORTED_BACKEND}
    assert len(et.ID_REGULATION_VALIDATION_CODES) == 9
    assert et.ID_REGULATION_ERROR_CLASS_NAMES[ec.IDRegulationErrorCode.ROUTE_ASSESSOR_ERROR] == "RouteAssessorErrorError"
    for member in ec.IDRegulationErrorCode:
        assert er.resolve_error_type(member) is er.resolve_error_type(member.value)
        assert er.resolve_error_type(member).__name__ == et.ID_REGULATION_ERROR_CLASS_NAMES[member]
    with pytest.raises(KeyError):
        er.resolve_error_type("ERROR_PAYLOAD_INVALID")


def test_native_error_arrives_as_its_class_with_its_fields():
    with pytest.raises(ValueError) as info:
        ns.build_namespaced_id("PP 5/2021:5", "article")
    err = info.value
    assert type(err) is et.IndexInvalidArgumentError
    assert err.code == "VORN-KRV-INDEX-INVALID-ARGUMENT" and err.message == et.IndexInvalidArgumentError.default_message
    assert err.context["field"] == "index_name" and not err.recorded
    payload = err.to_public_dict()
    assert list(payload) == ["code", "kind", "message", "referenceId", "retryable", "timestamp", "recovery", "context"]
    assert payload["referenceId"] == err.reference_id and payload["timestamp"] == err.timestamp


def test_partial_write_keeps_its_progress():
    err = et.IndexPartialWriteError(batches_committed=3, context={"batchesCommitted": 9, "phase": "mine"})
    assert err.batches_committed == 9 and err.rows_written == 0
    assert err.context == {"batchesCommitted": 9, "phase": "mine", "stage": "indexer", "operation": "batched_upsert"}


def test_document_text_never_reaches_payloads_records_or_logs(caplog):
    records = []
    try:
        json.loads("{" + DOCUMENT_TEXT)
    except json.JSONDecodeError as caught:
        err = et.ChunkerRouteInputInvalidError(context={"reason": "x" * 300, "text": DOCUMENT_TEXT,
                                                        "field": {"nested": "y" * 300}}, exc=caught)
        cause = caught
    assert "Setiap" not in json.dumps(err.to_debug_dict())
    assert len(err.context["reason"]) == 128 and len(err.context["field"]["nested"]) == 128
    er.register_failure_sink(records.append)
    try:
        er.record_id_regulation_failure(err)
        er.record_id_regulation_failure(err)
    finally:
        er.register_failure_sink(None)
    assert len(records) == 1 and err.recorded and "traceback" not in records[0]["debug_info"]
    other = et.ChunkerRouteInputInvalidError()
    with caplog.at_level(logging.DEBUG):
        er.record_id_regulation_failure(other, logger=logging.getLogger("host"), detail="3 items", exc_info=cause)
    assert [r.levelno for r in caplog.records] == [logging.WARNING, logging.DEBUG]
    assert caplog.records[0].error_code == "VORN-KRV-CHUNKER-ROUTE-INPUT-INVALID"
    assert caplog.records[0].exceptionType == "JSONDecodeError"
    assert ": JSONDecodeError (code=" in caplog.records[0].getMessage()
    assert all("Setiap" not in r.getMessage() for r in caplog.records)


def test_classifiers_read_python_exceptions():
    assert er.classify_route_load_exception(ConnectionRefusedError()) == (
        ec.IDRegulationErrorCode.CHUNKER_ROUTE_LOAD_FAILED, True)
    for exc in (json.JSONDecodeError("x", "doc", 0), KeyError("text"), et.MetadataShapeInvalidError()):
        assert er.classify_route_load_exception(exc) == (ec.IDRegulationErrorCode.CHUNKER_ROUTE_INPUT_INVALID, False)

    class ProviderRateLimitError(Exception):
        pass

    assert er.classify_compliance_llm_exception(ProviderRateLimitError()) == "VORN-KRV-COMPLIANCE-LLM-RATE-LIMITED"
    assert er.classify_compliance_llm_exception(RuntimeError("used 4013 tokens")) == "VORN-KRV-COMPLIANCE-LLM-FAILED"

    ServiceUnavailable = type("ServiceUnavailable", (ValueError,), {})
    assert er.classify_indexer_exception(ServiceUnavailable(), "read")[0] == ec.IDRegulationErrorCode.INDEX_READ_FAILED
    code, message = er.classify_indexer_exception(et.IndexChunkNotFoundError("custom"))
    assert code == "VORN-KRV-INDEX-CHUNK-NOT-FOUND" and message == "custom"
    assert er.map_error_code_to_route_reason("VORN-KRV-CHUNKER-ROUTE-NOT-REGULATION") == "chunker_route_not_regulation"
    with pytest.raises(ValueError):
        er.map_error_code_to_route_reason("VORN-KRV-")


def test_legacy_key_fallback_warns_as_deprecation():
    with pytest.warns(DeprecationWarning, match="^Metadata key 'legacy_x' is deprecated"):
        assert legacy_metadata.read_amends_regulations({"legacy_x": "C"}, "current_x", "legacy_x") == ["C"]


def test_legacy_key_registries_are_live_views_of_the_reads():
    # The counts last for the process: a key of this test's own, read twice.
    key = "legacy_view_x"
    before = legacy_metadata._LEGACY_KEY_OCCURRENCES.get(key, 0)
    with pytest.warns(DeprecationWarning):
        for _ in range(2):
            legacy_metadata.read_amends_regulations({key: "C"}, "current_x", key)
    assert legacy_metadata._LEGACY_KEY_OCCURRENCES[key] == before + 2
    assert key in legacy_metadata._REPORTED_LEGACY_KEYS and "current_x" not in legacy_metadata._REPORTED_LEGACY_KEYS
    assert legacy_metadata._LEGACY_KEY_SUMMARY_MILESTONES == {10, 100, 1000}


def test_interrupt_from_a_sink_passes_and_leaves_the_failure_unrecorded():
    def sink(record):
        raise KeyboardInterrupt

    err = et.ChunkerEmptyInputError()
    er.register_failure_sink(sink)
    try:
        with pytest.raises(KeyboardInterrupt):
            er.record_id_regulation_failure(err)
    finally:
        er.register_failure_sink(None)
    assert not err.recorded
    records = []
    er.register_failure_sink(records.append)
    try:
        er.record_id_regulation_failure(err)
    finally:
        er.register_failure_sink(None)
    assert len(records) == 1 and err.recorded
