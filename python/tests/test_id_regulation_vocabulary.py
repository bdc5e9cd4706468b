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


def test_native_matches_read_as_python_matches():
    m = parser_utils.match_annex_heading("- 3 - LAMPIRAN II")
    assert (m.group(), m.group("number"), m[1], m.group(0, "number")) == ("LAMPIRAN II", "II", "II", ("LAMPIRAN II", "II"))
    assert m.groups() == ("II",) and m.groupdict() == {"number": "II"}
    assert (m.start(1), m.end(group=1), m.span("number"), m.span()) == (9, 11, (9, 11), (0, 11))
    assert parser_utils.match_annex_heading(text="LAMPIRAN").group("number") is None
    for bad in (2, -1, "nope", 1.0):
        with pytest.raises(IndexError):
            m.group(bad)
    with pytest.raises(TypeError):
        type(m)()
    assert parser_utils.match_annex_heading("Lampiran ini", allow_loose=True) is None
    with pytest.raises(TypeError):
        parser_utils.match_annex_heading("LAMPIRAN", True)  # the flag is keyword-only
    text = "2. Ketentuan Pasal 5 diubah sehingga berbunyi:"
    assert parser_utils.match_amendment_directive(text).group(1) == "2"
    operation, verb = parser_utils.resolve_amendment_operation(text, None)
    assert operation == "update" and parser_utils.resolve_amendment_operation(text, verb)[1].span() == verb.span()


def test_running_furniture_reads_positions_of_every_numeric_shape():
    footers = [[72, 520, 790, 780], (72.0, 520.0, 790.0, 780.0), [72, 520.5, 790, 780],
               [72, 520, 790.0, 780], [72, 520, True, 780]]
    elements = []
    for page, coordinates in enumerate(footers, 1):
        elements.append({"text": f"Pasal {page}", "metadata": {"page_number": page, "coordinates": [72, 520, 110, 100]}})
        elements.append({"text": "www.jdih.example.go.id", "metadata": {"page_number": str(page) if page == 2 else page,
                                                                        "coordinates": coordinates}})
    before = [dict(e, metadata=dict(e["metadata"])) for e in elements]
    out = parser_utils.mark_repeated_page_furniture(elements)
    flags = [bool(e["metadata"].get(C.PAGE_FURNITURE_METADATA_KEY)) for e in out]
    assert flags == [False, True] * 4 + [False, False]  # a bool is no coordinate
    assert elements == before and all(o is e for o, e, f in zip(out, elements, flags) if not f)
