"""The regulation vocabulary and parsing primitives at the Python boundary:
string enums made from the native tables, the pattern catalogue compiled with
`re` from the native texts, and the content walk that appends to a caller's list."""
import datetime
import enum
import re
import warnings

import pytest

from vorn_tessary.parser import id_regulation
from vorn_tessary.parser.id_regulation import models, parser_utils
from vorn_tessary.utils.id_regulation import constants as C


def test_enums_compare_and_hash_as_their_values():
    for cls in (C.RegulationStructure, C.RegulationParserMetadataKey, C.AmendmentOperation, C.NodeLabel,
                C.RelationType, models.LegislationType):
        assert issubclass(cls, enum.StrEnum)
    assert id_regulation.RegulationStructure is C.RegulationStructure
    assert "annex_header" in C.STRUCTURAL_ANCHOR_STRUCTURES and "annex_header" in C.DOCUMENT_TAIL_STRUCTURES
    assert {"operation": 1}[C.AmendmentExtrasKeys.OPERATION] == 1
    assert C.GROUP_LEVEL_DEPTH["part"] == 1
    assert models.LegislationType.PERMEN == "Permen"
    keys = C.RegulationParserMetadataKey.structural_keys()
    assert keys == C.STRUCTURAL_METADATA_KEYS and len(keys) == 24
    assert keys[0] is C.RegulationParserMetadataKey.CHAPTER_NUMBER


def test_python_patterns_agree_with_the_native_matchers():
    assert isinstance(C.ARTICLE_HEADER_RE, re.Pattern) and C.ARTICLE_HEADER_CORE == r"Pasal\s*(\d+[A-Z]?)"
    assert len(C.INSERT_SECTION_HEADER_RES) == 3
    for text in ("Pasal 5", "Pasal 12A Setiap orang", "Pasal 7 ayat (2)", "Pasal II", "Bab II"):
        native = parser_utils.match_article_header(text)
        python = C.ARTICLE_HEADER_RE.match(text) or C.ARTICLE_HEADER_PREFIX_RE.match(text)
        assert (native and native.group(1)) == (python and python.group(1))
    assert [m.group(1) for m in C.CITATION_ARTICLE_RE.finditer("Pasal 12 ayat 1 dan Pasal 13")] == ["13"]


def test_content_walk_places_boilerplate_copies_in_the_callers_list():
    elements = [{"text": "- 1 -"}, {"text": "Pasal 1"}, {"text": "- 2 -"}, {"text": "Pasal 2"}]
    result = []
    walk = parser_utils.iter_content_elements(elements, result, {"regulation_id": "X"})
    assert result == []
    index, element = next(walk)
    assert index == 0 and element is elements[1] and len(result) == 1
    assert result[0]["metadata"]["regulation_structure"] == "unknown"
    result.append({"text": "T1"})
    assert [i for i, _ in walk] == [1]
    assert [e["text"] for e in result] == ["- 1 -", "T1", "- 2 -"]


def test_metadata_record_round_trip_with_dates():
    record = models.IDRegulationParserMetadata(regulation_id="PMK 1/2020", date=datetime.date(2021, 1, 15))
    meta = parser_utils.build_document_metadata(record)
    assert meta["regulation_date"] == "2021-01-15"
    back = models.IDRegulationParserMetadata.from_element_metadata(meta)
    assert back.date == datetime.date(2021, 1, 15) and back.regulation_id == "Permen KEUANGAN 1/2020"
    assert models.IDRegulationParserMetadata.from_element_metadata(
        {"regulation_date": datetime.datetime(2021, 1, 15, 8, 0)}).date == datetime.date(2021, 1, 15)
    assert models.IDRegulationParserMetadata.from_element_metadata(
        {"regulation_date": b"2021-01-15"}).date == datetime.date(2021, 1, 15)
    with pytest.raises(UnicodeDecodeError):
        models.IDRegulationParserMetadata.from_element_metadata({"regulation_date": b"\xff"})
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert models.IDRegulationParserMetadata.from_element_metadata({}) == models.IDRegulationParserMetadata()


def test_marker_runs_accept_the_native_readers_and_python_callables():
    texts = ["1. a", "isi", "2. b", "3. c"]
    assert parser_utils.find_longest_marker_run(texts, parser_utils.read_point_marker) == 0
    assert parser_utils.find_longest_marker_run(texts, lambda t: None) is None
    with pytest.raises(ZeroDivisionError):
        parser_utils.find_longest_marker_run(texts, lambda t: 1 / 0)
