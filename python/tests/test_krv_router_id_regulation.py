"""The regulation chunker router at the Python boundary: the caller's element
dictionaries and file paths cross, the answer and its route-decision record
come back as plain dictionaries, and document problems never raise."""
import json

import pytest

from vorn_tessary.krv_router import BaseKRVRouter
from vorn_tessary.krv_router.id_regulation import IDRegulationChunkerRouter

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def element(**extra):
    return {"text": "Pasal 1", "structure": "uncategorized", "metadata": dict(META, **extra)}


def test_routes_in_memory_and_file_elements(tmp_path):
    router = IDRegulationChunkerRouter()
    assert isinstance(router, BaseKRVRouter)
    regulation = [element(regulation_id="PP 5/2024"), element()]
    path = tmp_path / "parsed.json"
    path.write_text(json.dumps(regulation), encoding="utf-8")
    for source in (regulation, str(path)):
        assert router.route(source, ignored=True) == {
            "chunker_type": "id_regulation_chunker",
            "route_decision": {"chunker_type": "id_regulation_chunker", "reasons": [], "codes": []},
        }
    assert router.route([element()])["route_decision"] == {
        "chunker_type": "uncategorized",
        "reasons": ["chunker_route_not_regulation"],
        "codes": ["VORN-KRV-CHUNKER-ROUTE-NOT-REGULATION"],
    }


def test_load_failure_answers_with_the_recorded_error(tmp_path):
    missing = tmp_path / "missing.json"
    answer = IDRegulationChunkerRouter().route(str(missing))
    decision = answer["route_decision"]
    assert answer["chunker_type"] == "uncategorized"
    assert decision["reasons"] == ["chunker_route_load_failed"]
    assert list(decision["error"]) == ["code", "kind", "message", "referenceId", "retryable",
                                       "timestamp", "recovery", "context"]
    assert decision["error"]["retryable"] is True
    assert str(tmp_path) not in json.dumps(decision)


def test_corruption_checker_crosses_and_its_keys_are_the_corruption_reasons():
    from vorn_tessary.krv_router.id_regulation.id_regulation_corruption_checker import (
        classify_glued_pasal, find_corruption, match_scan_error_keyword)
    from vorn_tessary.krv_router.id_regulation.route_decision import RouteReason

    glued = {"text": "Pasal Il", "metadata": {"page_number": 2}}
    with_text = find_corruption([glued], "TAHUN 2O2O", None, include_text=True)
    redacted = find_corruption([glued], "TAHUN 2O2O", None)
    assert ["corruption_" + k for k in redacted] == [r for r in RouteReason if r.startswith("corruption_")]
    assert with_text["corrupt_title_chars"][0]["context"]
    assert redacted["glued_pasal_roman"] == [{"element_index": 0, "page": 2, "kind": "roman", "structure": None}]
    assert all("text" not in f and "context" not in f for fs in redacted.values() for f in fs)
    assert [len(v) for v in redacted.values()] == [len(v) for v in with_text.values()]
    # A tuple, or an element that is not a dict, crosses whole; the texts the
    # checks read stay the caller's objects until they are done.
    assert find_corruption((glued,), "TAHUN 2O2O", None) == redacted
    padded = find_corruption([{"text": "\u3000 Pasal Il \n", "metadata": {"page_number": 2}}], "TAHUN 2O2O", None,
                             include_text=True)
    assert padded["glued_pasal_roman"][0]["text"] == "Pasal Il"
    with pytest.raises(TypeError):
        find_corruption([glued, "Pasal Il"], None, None)
    with pytest.raises(KeyError):
        find_corruption([{"metadata": {}}], None, None)
    with pytest.raises(TypeError):
        find_corruption([], None, None, True)  # include_text is keyword-only
    assert classify_glued_pasal("Pasal 5") is None and classify_glued_pasal("Pasal5a") == "numeral"
    assert match_scan_error_keyword("PENJEI,ASAN") == "PENJELASAN"
    assert match_scan_error_keyword("PENJELASAN") is None


def test_route_decision_record():
    from vorn_tessary.krv_router.id_regulation.route_decision import RouteDecision, RouteReason
    from vorn_tessary.model import LoaderType

    assert RouteReason.IS_AMENDMENT == "is_amendment" and len(RouteReason) == 12
    a = RouteDecision(route=LoaderType.ID_REGULATION_CLOUD_PDF_LOADER,
                      reasons=[RouteReason.CORRUPTION_CHAPTER_GAPS, "corruption_keyword_scan_error"])
    assert a == RouteDecision(route="id_regulation_cloud_pdf_loader",
                              reasons=["corruption_chapter_gaps", "corruption_keyword_scan_error"], metrics={})
    out = a.to_dict()
    assert out == {"route": "id_regulation_cloud_pdf_loader",
                   "reasons": ["corruption_chapter_gaps", "corruption_keyword_scan_error"], "metrics": {},
                   "codes": ["VORN-KRV-ROUTE-CORRUPTION-CHAPTER-GAPS", "VORN-KRV-ROUTE-CORRUPTION-KEYWORD-SCAN-ERROR"]}
    out["reasons"].append("x")
    assert a.to_dict()["reasons"] == ["corruption_chapter_gaps", "corruption_keyword_scan_error"]
    with pytest.raises(AttributeError):
        a.route = "x"
    with pytest.raises(KeyError):
        RouteDecision(route="x", reasons=["made_up"]).to_dict()


def test_loader_router_fails_closed_and_the_assessor_raises_typed_errors(tmp_path):
    from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import (
        IDRegulationRouteAssessor, RouteAssessorConfig)
    from vorn_tessary.krv_router.loader_router import LoaderRouter
    from vorn_tessary.utils.id_regulation.error_types import RouteAssessorErrorError

    docx = tmp_path / "a.docx"
    docx.write_bytes(b"")
    broken = tmp_path / "broken.pdf"
    broken.write_bytes(b"not a PDF")
    router = IDRegulationLoaderRouter(config=RouteAssessorConfig(max_article_step=3))
    assert isinstance(router, LoaderRouter)
    assert router.route(str(docx)) == {"loader_type": "docx_loader"}
    answer = router.route(str(broken))
    assert list(answer) == ["loader_type", "route_decision"]
    assert answer["loader_type"] == "id_regulation_cloud_pdf_loader"
    decision = answer["route_decision"]
    assert list(decision) == ["route", "reasons", "metrics", "codes", "error"]
    assert decision["reasons"] == ["assessor_error"] and decision["codes"] == ["VORN-KRV-ROUTE-ASSESSOR-ERROR"]
    assert str(tmp_path) not in json.dumps(answer)

    assessor = IDRegulationRouteAssessor()
    assert assessor._config == RouteAssessorConfig()
    with pytest.raises(RouteAssessorErrorError) as info:
        assessor.assess(str(broken))
    assert info.value.context["operation"] == "assess"
    from vorn_tessary.exceptions import InvalidFileError
    assert isinstance(info.value.__cause__, InvalidFileError)  # the loader's own error
    parsed = [{"text": "Pasal", "metadata": {"regulation_structure": "article_header",
                                              "regulation_article_number": n}} for n in ("1", "2", "4")]
    assert assessor._get_article_number_gaps(parsed) == [3]
    assert assessor._evaluate([]).to_dict()["reasons"] == ["no_structural_signal"]


# A caller's own assessor.

def _local_assessment():
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import RouteAssessment
    from vorn_tessary.krv_router.id_regulation.route_decision import RouteDecision

    decision = RouteDecision(route="id_regulation_local_pdf_loader", metrics={"structural_signal_count": 3})
    return RouteAssessment(decision=decision, parsed_elements=[])


def test_loader_router_calls_a_callers_assessor(tmp_path):
    from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter
    from vorn_tessary.krv_router.id_regulation.id_regulation_loader_router import ROUTE_DECISION_KEY
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import IDRegulationRouteAssessor

    pdf = tmp_path / "reg.pdf"
    pdf.write_bytes(b"%PDF-1.4")
    calls = []

    class Subclass(IDRegulationRouteAssessor):
        def assess(self, source):
            calls.append(source)
            return _local_assessment()

    class DuckTyped:
        def assess(self, source):
            calls.append(source)
            return _local_assessment()

    for assessor in (Subclass(), DuckTyped()):
        answer = IDRegulationLoaderRouter(assessor=assessor).route(str(pdf), "ignored", other=object())
        assert answer == {"loader_type": "id_regulation_local_pdf_loader", ROUTE_DECISION_KEY: {
            "route": "id_regulation_local_pdf_loader", "reasons": [],
            "metrics": {"structural_signal_count": 3}, "codes": []}}
    assert calls == [str(pdf)] * 2


class _Scan(ValueError):
    pass


def _raising(make):
    def assess(self, source):
        raise make()
    return assess


def _gate_error():
    from vorn_tessary.utils.id_regulation.error_types import RouteGateEvaluationFailedError
    return RouteGateEvaluationFailedError(retryable=False)


def _through_the_native_assessor(self, source):
    return super(type(self), self).assess(source)


@pytest.mark.parametrize("assess, reason, code, retryable, exception_type, fallback_lines", [
    (_raising(lambda: FileNotFoundError(2, "No such file")), "assessor_error", "VORN-KRV-ROUTE-ASSESSOR-ERROR",
     True, "FileNotFoundError", 0),
    (_raising(lambda: _Scan("garbled")), "assessor_error", "VORN-KRV-ROUTE-ASSESSOR-ERROR", False, "_Scan", 0),
    # A regulation error of the caller's, not recorded yet: recorded now, at INFO.
    (_raising(_gate_error), "gate_evaluation_failed", "VORN-KRV-ROUTE-GATE-EVALUATION-FAILED", False, None, 0),
    # The native assessor's own error, recorded where it was raised.
    (_through_the_native_assessor, "assessor_error", "VORN-KRV-ROUTE-ASSESSOR-ERROR", True, "InvalidFileError", 1),
])
def test_a_callers_assessor_that_fails_fails_closed(tmp_path, caplog, assess, reason, code, retryable,
                                                     exception_type, fallback_lines):
    import logging

    from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import IDRegulationRouteAssessor

    pdf = tmp_path / "reg.pdf"
    pdf.write_bytes(b"not a PDF")
    failing = type("Failing", (IDRegulationRouteAssessor,), {"assess": assess})
    with caplog.at_level(logging.INFO):
        answer = IDRegulationLoaderRouter(assessor=failing()).route(str(pdf))
    decision = answer["route_decision"]
    assert answer["loader_type"] == "id_regulation_cloud_pdf_loader"
    assert (decision["reasons"], decision["metrics"], decision["error"]["code"]) == ([reason], {}, code)
    assert decision["error"]["retryable"] is retryable
    if exception_type:
        assert decision["error"]["context"]["exceptionType"] == exception_type
    assert str(tmp_path) not in json.dumps(answer)
    fallback = [r for r in caplog.records if r.getMessage().startswith("Falling back to Azure (code=")]
    assert len(fallback) == fallback_lines
    # Recorded once: by the router, or by the assessor and then the router's fall-back line.
    assert len([r for r in caplog.records if r.name == "IDRegulationLoaderRouter"]) == 1


def test_an_interrupt_in_a_callers_assessor_passes(tmp_path):
    from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter

    pdf = tmp_path / "reg.pdf"
    pdf.write_bytes(b"%PDF-1.4")

    class Interrupted:
        assess = _raising(KeyboardInterrupt)

    with pytest.raises(KeyboardInterrupt):
        IDRegulationLoaderRouter(assessor=Interrupted()).route(str(pdf))


def test_private_operations_of_the_regulation_routing(tmp_path):
    from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter
    from vorn_tessary.krv_router.id_regulation.id_regulation_route_assessor import IDRegulationRouteAssessor

    parsed = [{"text": "Pasal", "metadata": {"regulation_structure": "article_header",
                                              "regulation_article_number": n}} for n in ("1", "2", "3")]
    decision = IDRegulationRouteAssessor()._evaluate_corruption_checks(parsed, {}, 3, "UU", False)
    assert decision.route == "id_regulation_local_pdf_loader"
    assert list(decision.metrics) == ["structural_signal_count", "legislation_type", "corruption_score",
                                      "corruption_findings_by_check", "is_amendment", "article_number_gaps"]
    error = _gate_error()
    answer = IDRegulationLoaderRouter()._fail_closed_to_azure(error, detail="why")
    assert answer["route_decision"]["reasons"] == ["gate_evaluation_failed"]
    assert answer["route_decision"]["error"]["referenceId"] == error.reference_id
    assert error.recorded is True


def test_the_router_marks_the_callers_own_error_recorded(tmp_path):
    from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter

    pdf = tmp_path / "reg.pdf"
    pdf.write_bytes(b"%PDF-1.4")
    raised = _gate_error()

    class Failing:
        def assess(self, source):
            raise raised

    assert raised.recorded is False
    answer = IDRegulationLoaderRouter(assessor=Failing()).route(str(pdf))
    assert answer["route_decision"]["error"]["referenceId"] == raised.reference_id
    assert raised.recorded is True
