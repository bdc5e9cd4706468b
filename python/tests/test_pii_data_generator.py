"""The PII generator at the Python boundary: the caller's analyser factory,
options read as Python reads them, new dicts in input order, and no PII
value, mapping or unmasked text in any log record."""
import copy
import json
import logging
import os
import threading
import time

import pytest

from vorn_privacy import BaseTextAnalyzer, HttpTextAnalyzer, TextAnonymizer, restore_placeholders
from vorn_privacy.language_detector import detect_language

class NameAnalyzer(BaseTextAnalyzer):
    """Finds the names it knows; records its calls and how many ran at once."""

    def __init__(self, names, delay=0.0):
        self.names, self.delay = names, delay
        self.calls, self.running, self.peak = [], 0, 0
        self.lock = threading.Lock()

    def analyze(self, text, language, entities=None):
        with self.lock:
            self.calls.append((text, language, entities))
            self.running += 1
            self.peak = max(self.peak, self.running)
        time.sleep(self.delay)
        with self.lock:
            self.running -= 1
        if "FAIL" in text:
            raise ConnectionError("analyser down")
        spans = []
        for name in self.names:
            at = text.find(name)
            while at >= 0:
                spans.append({"entity_type": "PERSON", "start": at, "end": at + len(name), "score": 0.9})
                at = text.find(name, at + 1)
        return spans


def element(text, **metadata):
    return {"text": text, "structure": "uncategorized",
            "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00", **metadata}}


@pytest.fixture
def generator_class():
    from vorn_tessary.data_generator import PIITextAnonymizationDataGenerator
    return PIITextAnonymizationDataGenerator


def test_generate_anonymises_new_dicts_in_order_and_logs_no_pii(generator_class, caplog):
    analyzer = NameAnalyzer(["Budi", "Ñusta"], delay=0.01)
    built = []

    def factory(url, key, timeout):
        built.append((url, key, timeout))
        return analyzer

    g = generator_class(factory, pii_entities=["PERSON"], element_processing_limit=0)
    given = [element("Ñusta Wirawan dan Budi"),
             element("<PERSON_1> lagi, Budi", pii_mapping={"<PERSON_1>": "Ñusta"}, keep=[1])]
    given += [element(f"Budi {i}") for i in range(6)]
    before = copy.deepcopy(given)
    caplog.set_level(logging.DEBUG)
    out = g.generate(given, ner_api_url="http://ner.test/analyze", ner_api_key="k-secret",
                     ner_api_timeout_seconds="15", element_processing_limit=2)
    assert given == before
    assert built == [("http://ner.test/analyze", "k-secret", 15.0)]
    assert analyzer.peak <= 2
    assert [e["text"] for e in out[:3]] == ["<PERSON_1> Wirawan dan <PERSON_2>", "<PERSON_1> lagi, <PERSON_2>",
                                           "<PERSON_1> 0"]
    md = out[1]["metadata"]
    assert list(md) == ["source", "source_type", "loaded_datetime", "pii_mapping", "keep", "entities", "unmasked_text"]
    assert md["pii_mapping"] == {"<PERSON_1>": "Ñusta", "<PERSON_2>": "Budi"}
    assert sorted(md["entities"]) == ["Budi", "Ñusta"]
    assert md["unmasked_text"] == "Ñusta lagi, Budi"
    assert md["keep"] == [1]
    # Elements run concurrently, so find the first element's call by its text.
    first_call = next(c for c in analyzer.calls if c[0] == "Ñusta Wirawan dan Budi")
    assert first_call[1:] == ("id", ["PERSON"])
    messages = [r.getMessage() for r in caplog.records if r.name == "PIITextAnonymizationDataGenerator"]
    assert messages[0] == "Starting PII text anonymization data generator: 8 element(s), concurrency=2."
    assert messages[-1] == "Completed PII text anonymization data generator: 8 element(s)."
    assert "[element=1] Restored 1 of 1 PII value(s) from a previous run." in messages
    for text in messages + [str(r.args) for r in caplog.records]:
        assert "Budi" not in text and "Ñusta" not in text and "k-secret" not in text


@pytest.mark.parametrize("options, error", [
    ({"ner_api_url": "http://ner.test"}, ValueError),
    ({"ner_api_url": "http://ner.test", "ner_api_key": ""}, ValueError),
    ({"ner_api_key": "k"}, ValueError),
    ({"ner_api_url": "http://ner.test", "ner_api_key": "k", "ner_api_timeout_seconds": "soon"}, ValueError),
])
def test_generate_needs_the_service_named(generator_class, options, error, caplog):
    built = []
    g = generator_class(lambda *a: built.append(a))
    caplog.set_level(logging.INFO)
    with pytest.raises(error):
        g.generate([element("Budi")], **options)
    assert built == [] and caplog.records == []


def test_generate_disabled_empty_and_failing(generator_class, caplog):
    analyzer = NameAnalyzer(["Budi"])
    g = generator_class(lambda url, key, timeout: analyzer)
    given = [element("Budi")]
    for off in (False, 0, None):
        assert g.generate(given, pii_enabled=off) is given
    assert g.generate([], ner_api_url="u", ner_api_key="k") == []
    failing = [element("Budi"), element("FAIL Budi")]
    caplog.set_level(logging.INFO)
    with pytest.raises(ConnectionError):
        g.generate(failing, ner_api_url="u", ner_api_key="k")
    assert "Completed" not in caplog.records[-1].getMessage()
    assert "pii_mapping" not in failing[0]["metadata"]
    with pytest.raises(KeyError):
        g.generate([{"text": "no metadata"}], ner_api_url="u", ner_api_key="k")
    assert (g.supported_languages, g.element_processing_limit) == (["en", "id"], 5)


class SpansAnalyzer(BaseTextAnalyzer):
    """Answers the same spans for any text."""

    def __init__(self, spans):
        self.spans = spans

    def analyze(self, text, language, entities=None):
        return self.spans


@pytest.mark.parametrize("span, want", [
    # A span without a score still counts.
    ({"entity_type": "PERSON", "start": 0, "end": 4, "score": None}, "<PERSON_1> dan Budi"),
    ({"entity_type": 1, "start": 0, "end": 4}, TypeError),
    ({"entity_type": "PERSON", "start": "0", "end": 4}, TypeError),
])
def test_a_callers_analyzer_answers_are_read_as_spans(span, want):
    anonymizer = TextAnonymizer(text_analyzer=SpansAnalyzer([span]))
    if want is TypeError:
        with pytest.raises(TypeError, match="^a text analyzer's span needs a str entity_type and int start and end$"):
            anonymizer.anonymize(text="Budi dan Budi", language="id")
    else:
        assert anonymizer.anonymize(text="Budi dan Budi", language="id") == want


def test_anonymizer_and_restoration_from_python():
    anonymizer = TextAnonymizer(text_analyzer=NameAnalyzer(["Budi"]))
    assert anonymizer.anonymize(text="Budi dan Budi", language="id") == "<PERSON_1> dan <PERSON_1>"
    assert anonymizer.deanonymizer_mapping == {"PERSON": {"<PERSON_1>": "Budi"}}
    assert restore_placeholders("<P_1> <P_10>", {"<P_1>": r"\1", "<P_10>": "<P_1>"}) == r"\1 <P_1>"
    assert isinstance(HttpTextAnalyzer("http://ner.test", "k"), BaseTextAnalyzer)
    assert "s3cret" not in repr(HttpTextAnalyzer("http://ner.test/?api_key=s3cret", "s3cret"))
    assert detect_language("The council shall publish its annual report on the public register.") == "en"
    with pytest.raises(ValueError, match="^No features in text.$"):
        detect_language("12345")


def test_detection_agrees_with_langdetect_on_long_paragraphs():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    with open(os.path.join(root, "testdata", "privacy", "language_goldens.json"), encoding="utf-8") as f:
        goldens = json.load(f)["paragraphs"]
    assert [detect_language(p["text"]) for p in goldens] == [p["language"] for p in goldens]
