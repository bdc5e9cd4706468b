"""The regulation chunker at the Python boundary: keyword options, the
caller's collector, the caller's own element dictionaries in the groups, and
the stamped corpus kept in step with its script."""
import importlib.util
import json
import pathlib

import pytest

from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.chunker.id_regulation import grouper
from vorn_tessary.chunker.id_regulation.citation_extractor import extract_citations
from vorn_tessary.chunker.id_regulation.models import ClauseData
from vorn_tessary.exceptions import InvalidConfigError

CORPUS = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "regulation"
META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
        "regulation_number": "5/2024", "regulation_id": "PP 5/2024"}


def element(tag, text, **keys):
    return {"text": text, "structure": "uncategorized",
            "metadata": dict(META, regulation_structure=tag, **keys)}


def test_chunk_takes_file_id_and_fills_the_callers_collector():
    chunker = IDRegulationChunker()
    errors = []
    assert chunker.chunk([], chunking_errors=errors) == []
    assert [e["code"] for e in errors] == ["VORN-KRV-CHUNKER-EMPTY-INPUT"]
    chunks = chunker.chunk([element("front_matter", "PERATURAN"),
                            element("article_header", "Pasal 1", regulation_article_number="1")],
                           file_id="f", chunking_errors=errors, unknown_option=1)
    assert [c["metadata"]["chunk_id"] for c in chunks] == [
        "f-IDRegulationChunker-PP 5/2024-None-None-1", "f-IDRegulationChunker-PP 5/2024-1-None-2"]
    assert chunks[1]["metadata"]["order"] == 2.0 and isinstance(chunks[1]["metadata"]["order"], float)
    assert len(errors) == 1


def test_chunks_share_no_mutable_metadata_value():
    first = element("front_matter", "PERATURAN", regulation_legal_bases=["UU 1/2020"],
                    original_file_metadata={"drive": {"id": "x"}})
    chunks = IDRegulationChunker().chunk(
        [first, element("article_header", "Pasal 1", regulation_article_number="1"),
         element("article_header", "Pasal 2", regulation_article_number="2")], file_id="f")
    a, b = chunks[1]["metadata"], chunks[2]["metadata"]
    assert list(a) == list(b) and len(chunks) == 3
    a["original_file_metadata"]["drive"]["id"] = "changed"
    for key in ("amends_regulations", "revokes_regulations", "legal_bases", "clauses", "citations", "position"):
        a[key].append("changed")
    assert b["original_file_metadata"] == {"drive": {"id": "x"}}
    assert b["legal_bases"] == ["UU 1/2020"] and b["amends_regulations"] == [] and "changed" not in b["position"]
    assert first["metadata"]["original_file_metadata"] == {"drive": {"id": "x"}}


@pytest.mark.parametrize("limit", [0, -1])
def test_a_limit_below_one_is_refused(limit):
    with pytest.raises(InvalidConfigError):
        IDRegulationChunker(max_chunk_chars=limit)


def test_groups_hold_the_callers_own_element_dictionaries():
    elements = [element("front_matter", "PERATURAN"),
                element("article_header", "Pasal 1", regulation_article_number="1"),
                element("annex_header", "LAMPIRAN I", regulation_annex_number="I")]
    groups = grouper.group_by_article(elements)
    assert [g.article_number for g in groups] == [None, "1", None]
    assert groups[1].elements[0] is elements[1]
    assert groups[2].section_type == "annex" and groups[2].annex_number == "I"
    assert grouper.join_text(groups[1].elements) == "Pasal 1"
    assert not grouper.is_omnibus(elements)
    assert len(grouper.__all__) == 11


def test_stop_tags_are_the_walks_own_set_of_structure_members():
    from vorn_tessary.chunker.id_regulation.grouper import utils
    from vorn_tessary.utils.id_regulation.constants import RegulationStructure as RS
    assert type(utils._STOP_TAGS) is frozenset
    assert utils._STOP_TAGS == {RS.EXPLANATION, RS.EXPLANATION_ARTICLE_HEADER,
                                RS.EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER, RS.EXPLANATION_AMENDMENT_ITEM,
                                RS.EXPLANATION_BODY, RS.ENACTMENT_TAIL, RS.ANNEX_HEADER, RS.ANNEX}
    assert all(type(tag) is RS for tag in utils._STOP_TAGS) and "annex" in utils._STOP_TAGS


def test_clauses_and_citations_come_back_as_records():
    text = "Pasal 3\n(1) Menurut Pasal 2 ayat (1)."
    clauses = grouper.extract_clauses(text)
    assert clauses == [ClauseData("1", "Menurut Pasal 2 ayat (1).")]
    citation, = [c for c in extract_citations(text, clauses) if c.clause]
    assert (citation.citation_type, citation.article, citation.clause, citation.source_clause) == (
        "intra", "2", "1", "1")


def test_chunks_do_not_depend_on_the_order_or_identity_of_metadata_keys():
    # The reader looks each key up where the first element's dict held it;
    # other orders, missing keys and equal keys that are other str objects
    # must read the same.
    elements = json.loads((CORPUS / "stamped" / "pp_21_2024_arsip_digital.elements.json").read_text(encoding="utf-8"))
    want = IDRegulationChunker().chunk(elements)
    shuffled = [dict(e, metadata=dict(reversed(list(e["metadata"].items())))) if i % 3 else e
                for i, e in enumerate(elements)]
    fresh_keys = [dict(e, metadata={"".join(list(k)): v for k, v in e["metadata"].items()}) for e in elements]
    assert IDRegulationChunker().chunk(shuffled) == want
    assert IDRegulationChunker().chunk(fresh_keys) == want


def test_stamped_corpus_is_what_its_script_makes():
    spec = importlib.util.spec_from_file_location("stamp", CORPUS / "stamp.py")
    stamp = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(stamp)
    for name in stamp.names():
        committed = (CORPUS / "stamped" / f"{name}.elements.json").read_text(encoding="utf-8")
        assert committed == stamp.dump(stamp.stamped_document(name)), name
        assert len(json.loads(committed)) >= len(json.loads(
            (CORPUS / "generated" / f"{name}.elements.json").read_text(encoding="utf-8")))


def test_graph_generator_maps_chunks_and_leaves_the_input_alone():
    from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator

    chunks = IDRegulationChunker().chunk(
        [element("front_matter", "PERATURAN", regulation_legislation_type="PP", regulation_year=2024),
         element("article_header", "Pasal 1", regulation_article_number="1")], file_id="f")
    before = json.dumps(chunks)
    out = IDRegulationGraphDataGenerator().generate(chunks, ignored=True)
    assert json.dumps(chunks) == before
    assert [n["type"] for n in out[1]["metadata"]["nodes"]] == ["Article", "ArticleVersion", "Chunk"]
    assert out[1]["metadata"]["edges"][0]["type"] == "HAS_VERSION"


class _Text(str):
    pass


@pytest.mark.parametrize("title, want", [
    (("a", "b"), ["a", "b"]),                      # a tuple comes back a list
    (_Text("t"), "t"),                             # a str subclass as a plain str
    ("a\udcffb", "a\udcffb"),                      # a str without UTF-8 form
    ({"k": [1, 2.5, None]}, {"k": [1, 2.5, None]}),
    (2 ** 70, 2 ** 70),
    (None, None),
])
def test_graph_generator_gives_chunk_values_back_as_plain_values(title, want):
    from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator

    chunks = IDRegulationChunker().chunk(
        [element("front_matter", "PERATURAN", regulation_legislation_type="PP", regulation_year=2024),
         element("article_header", "Pasal 1", regulation_article_number="1")], file_id="f")
    for c in chunks:
        c["metadata"]["regulation_title"] = title
    out = IDRegulationGraphDataGenerator().generate(chunks)
    regulation = out[0]["metadata"]["nodes"][0]
    about = regulation["properties"]["about"]
    assert (regulation["type"], about, type(about)) == ("Regulation", want, type(want))
    if isinstance(title, (tuple, dict)):
        assert about is not title  # never the caller's own container


def test_graph_generator_answers_a_tuple_of_chunks_like_a_list():
    from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator

    chunks = IDRegulationChunker().chunk(
        [element("front_matter", "PERATURAN", regulation_legislation_type="PP", regulation_year=2024),
         element("article_header", "Pasal 1", regulation_article_number="1")], file_id="f")
    from_list = IDRegulationGraphDataGenerator().generate(chunks)
    from_tuple = IDRegulationGraphDataGenerator().generate(tuple(chunks))

    def types(out):
        return [[n["type"] for n in c["metadata"]["nodes"]] for c in out]
    assert type(from_tuple) is list and types(from_tuple) == types(from_list)


def test_a_graph_generator_subclass_logs_under_its_own_name(caplog):
    from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator

    class MyGenerator(IDRegulationGraphDataGenerator):
        pass

    with caplog.at_level("INFO"):
        assert MyGenerator().generate([]) == []
    assert [(r.name, r.getMessage()) for r in caplog.records] == [
        ("MyGenerator", "Starting IDRegulationGraphDataGenerator.")]
