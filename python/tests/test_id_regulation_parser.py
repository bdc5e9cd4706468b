"""IDRegulationParser at the Python boundary: a BaseParser found at its
package path, keyword options, and its coded failure as the catalogue class."""
import json
import pathlib

import pytest

from vorn_tessary.parser import BaseParser
from vorn_tessary.parser.id_regulation import IDRegulationParser
from vorn_tessary.parser.id_regulation import document_tagger
from vorn_tessary.parser.id_regulation.id_regulation_parser import FILE_METADATA
from vorn_tessary.parser.id_regulation.models import IDRegulationParserMetadata
from vorn_tessary.utils.id_regulation.error_types import ParseFailedError

CORPUS = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "regulation" / "generated"


def corpus(name):
    return json.loads((CORPUS / f"{name}.elements.json").read_text(encoding="utf-8"))


def test_parses_with_curated_metadata_and_ignores_other_options():
    parser = IDRegulationParser()
    assert isinstance(parser, BaseParser) and FILE_METADATA == "file_metadata"
    out = parser.parse(corpus("kep_km27_2025_tim_penilai_arsip"), file_metadata={"regulation_year": "2031"}, other=1)
    assert {e["metadata"]["regulation_year"] for e in out} == {2031}
    assert "decision_clause_header" in {e["metadata"]["regulation_structure"] for e in out}
    assert parser.parse([]) == []


def test_bad_curated_date_raises_the_coded_parse_failure():
    with pytest.raises(ParseFailedError) as info:
        IDRegulationParser().parse(corpus("kep_km27_2025_tim_penilai_arsip"),
                                   file_metadata={"regulation_date": "03-07-2025"})
    assert info.value.code == "VORN-KRV-PARSE-FAILED"
    # The caught error is chained as the cause, with its own cause kept.
    cause = info.value.__cause__
    assert type(cause) is ValueError and str(cause).startswith("Override for 'regulation_date'")
    assert str(cause.__cause__) == "Invalid isoformat string: '03-07-2025'"


def test_walks_take_the_metadata_record():
    md = IDRegulationParserMetadata(legislation_type="Kep")
    elements = [{"text": t, "metadata": {}} for t in ("MEMUTUSKAN:", "KESATU : a", "isi")]
    tagged = document_tagger.tag_decision_elements(elements, md)
    assert [e["metadata"]["regulation_decision_clause_number"] for e in tagged] == [None, "1", "1"]
    assert tagged[0]["metadata"]["regulation_legislation_type"] == "Kep"


def _overlap(i, e):
    e["metadata"].update(regulation_article_number="9", regulation_title="old")


def _flag(i, e):
    e["metadata"]["_regulation_page_furniture"] = i % 7 == 0


def _merged(i, e):
    if i == 3:
        e["text"] = "BAB I KETENTUAN UMUM Pasal 1 isi\nPasal 2\nisi\nLAMPIRAN I\nisi"


def _held(i, e):
    e["metadata"]["links"] = [{"n": i}]


@pytest.mark.parametrize("change", [_overlap, _flag, _merged, _held])
def test_records_and_element_maps_agree(change):
    # A list of plain elements crosses as records; one key more on each
    # element sends it the element-map way, which keeps every shape.
    elements = corpus("pp_21_2024_arsip_digital")
    for i, e in enumerate(elements):
        change(i, e)
    parser = IDRegulationParser()
    as_records = parser.parse(elements)
    as_maps = parser.parse([dict(e, extra=1) for e in elements])
    for e in as_maps:
        assert e.pop("extra") == 1
    assert json.dumps(as_records) == json.dumps(as_maps)
    # Values no walk reads are the caller's, copied for each split piece.
    if change is _held:
        assert len({id(e["metadata"]["links"]) for e in as_records}) == len(as_records)


def test_other_shapes_keep_their_keys_and_order():
    elements = corpus("se_4_2025_retensi_arsip")
    for e in elements:
        del e["structure"]
        e["metadata"] = dict(reversed(list(e["metadata"].items())))
    out = IDRegulationParser().parse(elements)
    assert all(list(e) == ["text", "metadata"] for e in out)
    assert list(out[0]["metadata"])[:3] == list(elements[0]["metadata"])[:3]
