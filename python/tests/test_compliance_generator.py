"""The compliance data generator at the Python boundary: package surface,
records, list identity and copies, subclass logging, errors as Python classes,
and the model key kept out of reprs, logs and errors."""
import _thread
import json
import logging
import threading

import pytest

from vorn_tessary._native import _testing
from vorn_tessary.data_generator.regulation import compliance
from vorn_tessary.data_generator.regulation.compliance import (ConceptExtractionOutput,
                                                               IDRegulationComplianceDataGenerator,
                                                               ObligationExtractionOutput)
from vorn_tessary.data_generator.regulation.compliance import prompts
from vorn_tessary.data_generator.regulation.compliance.models import ObligationItem
from vorn_tessary.utils.id_regulation import error_types
from vorn_tessary.utils.id_regulation.errors import (IDRegulationError,
                                                     classify_compliance_llm_exception)

KEY = "sk-distinctive-5d2c81f0e7"
ARTICLE = "Bank wajib menyampaikan laporan kepada Otoritas setiap bulan paling lambat tanggal 10."
CONCEPTS = {"concepts": [{"name": "Bank", "type": "entity", "description": "subjek"}],
            "concept_relationships": []}
OBLIGATIONS = {"obligations": [{"obligation_name": "Pelaporan", "object": "laporan", "modality": "obligation"}]}


def answer_both(s):
    s.add_rule("ConceptExtractionOutput", 200, s.completion(json.dumps(CONCEPTS)))
    s.add_rule("ObligationExtractionOutput", 200, s.completion(json.dumps(OBLIGATIONS)))


@pytest.fixture
def server():
    s = _testing.ScriptedLMServer()
    answer_both(s)
    yield s
    s.stop()


def generator(server, cls=IDRegulationComplianceDataGenerator, **kw):
    kw.setdefault("retry_config", {"max_retries": 0})
    return cls("openai/gpt-test", credentials={"api_key": KEY, "base_url": server.url + "/v1"}, **kw)


def chunk(text=ARTICLE, **meta):
    return {"text": text, "structure": "article",
            "metadata": {"chunk_id": "c1", "file_id": "f1", "regulation_id": "PP-1", "article": "1",
                         "section_type": "body", **meta}}


def test_package_surface():
    assert compliance.__all__ == ["ConceptExtractionOutput", "IDRegulationComplianceDataGenerator",
                                  "ObligationExtractionOutput"]
    assert compliance.__doc__.startswith("Compliance data generator package for Indonesian regulations.")
    assert [len(prompts.DEFAULT_CONCEPT_SYSTEM_PROMPT), len(prompts.DEFAULT_CONCEPT_USER_PROMPT),
            len(prompts.DEFAULT_OBLIGATION_SYSTEM_PROMPT)] == [2598, 69, 4849]
    assert prompts.DEFAULT_OBLIGATION_USER_PROMPT == "{payload}"
    g = IDRegulationComplianceDataGenerator("openai/m")
    assert (g.skip_section_types, g.min_text_length, g.max_concurrent_requests) == (
        {"front_matter", "closing"}, 50, 10)
    assert (g.credentials, g.hyperparameters, g.retry_config) == (None, {}, {})
    assert g.concept_user_prompt == prompts.DEFAULT_CONCEPT_USER_PROMPT
    caller_set = {"annex"}
    g = IDRegulationComplianceDataGenerator("openai/m", skip_section_types=caller_set)
    caller_set.add("body")
    assert g.skip_section_types == {"annex"}


@pytest.mark.parametrize("reply, want", [
    ({"concepts": [{"name": "  Bank  "}]},
     {"concepts": [{"name": "Bank", "type": "", "description": ""}], "concept_relationships": []}),
    ({"concepts": [], "extra": 1, "concept_relationships": [
        {"source": "a", "predicate": "P", "target": "b", "x": 2}]},
     {"concepts": [], "concept_relationships": [{"source": "a", "predicate": "P", "target": "b"}]}),
])
def test_records_validate_like_the_reply_schema(reply, want):
    assert ConceptExtractionOutput.model_validate(reply).model_dump() == want


def test_record_aliases_defaults_and_refusals():
    item = ObligationItem.model_validate({"target_object": " x ", "domain_labels": [" a ", "a"]})
    assert item.target_object == "x" and item.domain_labels == ["a", "a"]
    assert item.model_dump(by_alias=True)["object"] == "x"
    assert "target_object" in item.model_dump()
    assert ObligationItem(object="y").target_object == "y"
    a, b = ObligationExtractionOutput(), ObligationExtractionOutput()
    assert a.obligations == [] and a.obligations is not b.obligations
    for bad in ({"obligations": [{"condition": None}]}, {"obligations": [{"subject": 3}]},
                {"obligations": "x"}, {"obligations": [5]}):
        with pytest.raises(ValueError, match="validation error for ObligationExtractionOutput"):
            ObligationExtractionOutput.model_validate(bad)


@pytest.mark.parametrize("kw, error, text", [
    ({"max_concurrent_requests": 0}, error_types.ComplianceInvalidConfigError,
     "max_concurrent_requests must be >= 1, got 0."),
    ({"concept_user_prompt": "{{article_text}}"}, error_types.ComplianceInvalidConfigError,
     "missing the {article_text} placeholder"),
    ({"concept_user_prompt": "{article_text} {extra}"}, error_types.CompliancePromptTemplateInvalidError,
     "also holds {extra}"),
    ({"concept_system_prompt": 'JSON like {"a": 1}'}, error_types.CompliancePromptTemplateInvalidError,
     "system prompts take none"),
])
def test_constructor_errors_arrive_as_their_classes(kw, error, text):
    with pytest.raises(error, match=text) as info:
        IDRegulationComplianceDataGenerator("openai/m", **kw)
    assert isinstance(info.value, IDRegulationError) and isinstance(info.value, ValueError)
    with pytest.raises(ValueError) as syntax:
        IDRegulationComplianceDataGenerator("openai/m", obligation_user_prompt="{payload")
    assert not isinstance(syntax.value, IDRegulationError)


def test_generate_copies_and_identity(server):
    g = generator(server)
    assert g.generate([]) == [] and (lambda x: g.generate(x) is x)([])
    elements = [chunk(), chunk("short", article=None), {"text": ARTICLE}]
    before = json.loads(json.dumps(elements))
    out = g.generate(elements, unknown_option=object())
    assert elements == before and out is not elements
    assert out[0]["text"] is elements[0]["text"]
    assert out[0]["metadata"] is not elements[0]["metadata"]
    section = out[0]["metadata"]["extractions"]
    assert list(section) == ["concepts", "concept_relationships", "obligations", "extraction_meta"]
    assert section["obligations"][0]["modality"] == "OBLIGATION"
    assert section["extraction_meta"] == {"concept_status": "success", "obligation_status": "success",
                                          "model_id": "openai/gpt-test"}
    assert out[1]["metadata"]["extractions"]["extraction_meta"] == {"concept_status": "skipped",
                                                                    "obligation_status": "skipped"}
    assert list(out[2]["metadata"]) == ["extractions"]
    off = generator(server, concept_extraction_enabled=False, obligation_extraction_enabled=False)
    assert off.generate(elements) is elements


def test_subclass_logs_under_its_name_and_degraded_run_raises(server, caplog):
    class MyGenerator(IDRegulationComplianceDataGenerator):
        pass

    server.clear_rules()
    server.add_rule("broken", 500, "{}")
    answer_both(server)
    g = generator(server, cls=MyGenerator)
    with caplog.at_level(logging.INFO):
        with pytest.raises(error_types.ComplianceRunDegradedError) as info:
            g.generate([chunk(), chunk(ARTICLE + " broken")], degraded_failure_ratio=0.4)
    assert info.value.recorded
    assert info.value.to_public_dict()["context"]["failureRatio"] == 0.5
    names = {r.name for r in caplog.records}
    assert "MyGenerator" in names
    assert any(r.getMessage().startswith("Compliance extraction run summary: eligible=2 success=1 fallback=1")
               for r in caplog.records)


def test_model_key_never_shown(server, caplog):
    server.clear_rules()
    server.set_default(401, json.dumps({"error": {"message": f"Incorrect API key provided: {KEY}"}}))
    g = generator(server)
    with caplog.at_level(logging.DEBUG):
        out = g.generate([chunk()])
        with pytest.raises(error_types.ComplianceInvalidConfigError) as info:
            generator(server, retry_config={"tries": KEY}).generate([chunk()])
    meta = out[0]["metadata"]["extractions"]["extraction_meta"]
    assert meta["errors"][0]["code"] == "VORN-KRV-COMPLIANCE-LLM-AUTH-FAILED"
    shown = [repr(g), str(g), json.dumps(out), str(info.value), repr(info.value),
             json.dumps(info.value.to_public_dict()), caplog.text]
    shown += [r.getMessage() for r in caplog.records]
    assert not [s for s in shown if KEY in s]


def test_typed_provider_errors_classify():
    from vorn_inference import exceptions as e
    cases = [(e.ProviderAuthError, "COMPLIANCE-LLM-AUTH-FAILED"),
             (e.ProviderRateLimitError, "COMPLIANCE-LLM-RATE-LIMITED"),
             (e.APITimeoutError, "COMPLIANCE-LLM-TIMEOUT"),
             (e.ContextOverflowError, "COMPLIANCE-LLM-INPUT-TOO-LARGE"),
             (e.ModelNotFoundError, "COMPLIANCE-LLM-MODEL-NOT-FOUND"),
             (e.ProviderInvalidArgsError, "COMPLIANCE-LLM-INVALID-ARGUMENT")]
    for cls, code in cases:
        assert classify_compliance_llm_exception(cls("no hint")).value == "VORN-KRV-" + code


def test_ctrl_c_stops_a_waiting_run(server):
    server.clear_rules()
    server.set_default(200, server.completion("{}"), 3600)  # only an interrupt ends the wait
    g = generator(server)

    def interrupt_once_waiting():
        while server.in_flight == 0:
            threading.Event().wait(0.005)
        _thread.interrupt_main()

    threading.Thread(target=interrupt_once_waiting, daemon=True).start()
    with pytest.raises(KeyboardInterrupt):
        g.generate([chunk()])
