"""Element lists crossing into native parsers and back: what a caller sees
of the written dicts, and that lists the fast reader does not take go the
exact way with the same results and errors."""
import collections
import copy
import math

import pytest

from vorn_tessary.exceptions import UnexpectedError
from vorn_tessary.parser import PipelineParser
from vorn_tessary.parser.document import PDFParser, TXTParser
from vorn_tessary.parser.table import TableCaptionParser

MD = {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}
WRITTEN = {"text": "a", "structure": "paragraph", "metadata": MD}


def pipeline(*parsers):
    p = PipelineParser()
    for parser in parsers:
        p.add_parser(parser)
    return p


PARSERS = [TXTParser(), PDFParser(), pipeline(PDFParser(), TableCaptionParser()),
           pipeline(TXTParser(), TXTParser())]
IDS = ["txt", "pdf", "pipeline", "txt-pipeline"]
SHARING = [PARSERS[0], PARSERS[1], PARSERS[3]]  # the text and PDF parsers make new dicts only


@pytest.mark.parametrize("parser", PARSERS, ids=IDS)
def test_written_form_key_order_and_values(parser):
    nested = {"box": [1, 2.5, None], "deep": {"k": [True, "x"]}}
    coordinates = [1.5, 2, 30.25, 40]  # read by the PDF parser
    md = {"page_number": 3, **MD, "nan": math.nan, "big": 2**70, "nested": nested,
          "structure": "own", "none": None, "coordinates": coordinates, "pair": (1, [2])}
    given = [{"extra": 1, "text": "body", "metadata": md},
             {"text": "b", "structure": "title", "metadata": dict(MD)}]
    before = copy.deepcopy(given)
    out = parser.parse(given)
    assert [list(e) for e in out] == [["text", "structure", "metadata"]] * 2
    assert list(out[0]["metadata"]) == ["source", "source_type", "loaded_datetime", "page_number",
                                        "nan", "big", "nested", "structure", "none", "coordinates",
                                        "pair"]
    assert [e["structure"] for e in out] == ["paragraph", "title"]
    got = out[0]["metadata"]
    assert got["big"] == 2**70 and math.isnan(got["nan"]) and got["none"] is None
    assert type(got["page_number"]) is int and got["nested"] == nested
    assert got["coordinates"] == coordinates and [type(v) for v in got["coordinates"]] == [float, int] * 2
    assert got["pair"] == [1, [2]]  # as a dump writes a tuple
    if parser in SHARING:
        # New element and metadata dicts, the caller's values in them.
        assert got is not md and got["nested"] is nested
        return
    # Lists and dicts are new: changing the answer leaves the input alone.
    assert got["nested"] is not nested and got["nested"]["box"] is not nested["box"]
    assert got["coordinates"] is not coordinates and got["pair"][1] is not md["pair"][1]
    got["nested"]["box"].append(9)
    got["coordinates"].append(9)
    got["nested"]["deep"]["k"].clear()
    assert given == before


def test_ints_written_from_records_keep_their_values_at_every_size():
    # Ints the writer shares between elements and those it makes anew,
    # on both sides of each bound, signed and unsigned.
    ints = [-6, -5, 0, 256, 257, 612, 16383, 16384, 2**31, 2**63 - 1, 2**63, 2**64 - 1, 2**64]
    given = [{"text": str(i), "metadata": {**MD, "page_number": i, "box": ints}} for i in ints]
    for out in (PDFParser().parse(given), PDFParser().parse(given)):
        assert [e["metadata"]["page_number"] for e in out] == ints
        assert all(e["metadata"]["box"] == ints for e in out)
        assert {type(v) for e in out for v in e["metadata"]["box"]} == {int}


@pytest.mark.parametrize("parser", PARSERS, ids=IDS)
@pytest.mark.parametrize("given, want", [
    # Taken the exact way, answered as before.
    ((dict(text="a", metadata=dict(MD)),), [WRITTEN]),
    ([collections.OrderedDict(text="a", metadata=dict(MD))], [WRITTEN]),
    ([dict(text=type("S", (str,), {})("a"), metadata=dict(MD))], [WRITTEN]),
    ([dict(text="a", metadata={**MD, 1: "one", "1": "x"})],
     [dict(WRITTEN, metadata={**MD, "1": "x"})]),
    ([dict(text="a\udc80", metadata=dict(MD))], [dict(WRITTEN, text="a\udc80")]),
    ([dict(text="a", metadata={"loaded_datetime": "d", "source": "s", "source_type": "t"})],
     [dict(WRITTEN, metadata={"source": "s", "source_type": "t", "loaded_datetime": "d"})]),
], ids=["tuple", "dict-subclass", "str-subclass", "int-key", "lone-surrogate", "reordered"])
def test_lists_the_reader_does_not_take_answer_as_before(parser, given, want):
    assert parser.parse(given) == want


@pytest.mark.parametrize("parser", PARSERS, ids=IDS)
@pytest.mark.parametrize("given, error", [
    ([dict(metadata=dict(MD))], UnexpectedError),                            # no text
    ([dict(text="a", metadata={"source_type": "t", "loaded_datetime": "x"})], UnexpectedError),
    ([dict(text="a", structure=None, metadata=dict(MD))], UnexpectedError),
    ([dict(text=1, metadata=dict(MD))], UnexpectedError),
    ([dict(text="a", metadata=[1])], UnexpectedError),
    ("abc", UnexpectedError),
    ([dict(text="a", metadata={**MD, "v": object()})], TypeError),          # no JSON value
])
def test_malformed_lists_fail_as_before(parser, given, error):
    with pytest.raises(error):
        parser.parse(given)



def test_each_element_keeps_its_fields_and_a_later_parser_writes_texts():
    # Two documents interleaved: each element keeps its own source. The
    # pipeline's first parser leaves texts alone, its second rewrites them.
    a, b = dict(MD), dict(MD, source="b.txt")
    given = [{"text": "Sales by region.", "metadata": a},
             {"text": "| x |", "structure": "table", "metadata": b},
             {"text": "after", "metadata": dict(a)}]
    out = pipeline(TXTParser(), TableCaptionParser()).parse(given, remove_caption_from_element=True)
    assert [e["metadata"]["source"] for e in out] == ["b.txt", "a.txt"]
    assert out[0]["text"] == "Sales by region.\n\n| x |" and out[0]["metadata"]["upper_table_caption"]
    assert [e["text"] for e in TXTParser().parse(given)] == ["Sales by region.", "| x |", "after"]


@pytest.mark.parametrize("parser", [TXTParser(), pipeline(TXTParser(), TXTParser())], ids=["txt", "pipeline"])
def test_a_long_list_keeps_its_order_and_an_odd_element_late_in_it_goes_the_exact_way(parser):
    # Long enough to cross in several parts.
    given = [{"text": f"t{i}", "metadata": dict(MD, n=i, box=[i])} for i in range(1500)]
    out = parser.parse(given)
    assert [(e["text"], e["structure"], e["metadata"]["n"]) for e in out] == \
        [(f"t{i}", "paragraph", i) for i in range(1500)]
    # New metadata dicts holding the caller's values.
    assert out[1499]["metadata"] is not given[1499]["metadata"]
    assert out[1499]["metadata"]["box"] is given[1499]["metadata"]["box"]
    odd = list(given)
    odd[1200] = dict(given[1200], text=type("S", (str,), {})("t1200"))
    assert parser.parse(odd) == out
    bad = list(given)
    bad[1300] = {"text": "x", "metadata": {"source": "s"}}
    with pytest.raises(UnexpectedError):
        parser.parse(bad)


def _pdf_page(page, **odd):
    """A page of a loaded PDF: a running header, a heading, body lines and
    a small line at the foot; `odd` replaces metadata values of the body's
    first line."""
    def line(text, top, size=10, family="Times", **extra):
        return {"text": text, "structure": "uncategorized",
                "metadata": {**MD, "font_size": size, "font_family": family,
                             "coordinates": [72, 500, top + 10, top], "layout_height": 842,
                             "page_number": page, "links": [], "styles": [[size, family]], **extra}}
    first = line("Body text that carries the page. " * 3, 300)
    first["metadata"].update(odd)
    return [line("Running head", 40, size=9), line(f"Chapter {page}", 120, size=14.0, family="Times-Bold"),
            first, line("More body text. " * 4, 330), line("1 A note at the foot.", 760, size=8)]


@pytest.mark.parametrize("odd", [
    {}, {"font_size": 10.0}, {"font_size": None, "font_family": None}, {"font_size": math.nan},
    {"font_family": None}, {"font_size": True}, {"font_size": "10"}, {"coordinates": None},
    {"coordinates": []}, {"coordinates": [1, 2]}, {"coordinates": [1, 2, "3", 4]}, {"coordinates": (1, 2, 3, 4)},
    {"page_number": None}, {"page_number": "2"}, {"layout_height": None}, {"role": "title"},
    {"role": None}, {"role": ["title"]}, {"class_name": "table"}, {"class_name": 3}, {"font_size": 2**70},
    {"role": True}, {"class_name": 2**70}, {"font_family": "Times\ud800"}, {"font_family": 3},
    {"coordinates": [1, 2, True, 4]}, {"coordinates": [[1], 2, 3, 4.5]}, {"layout_height": [842]},
    # Values of kinds only the general copy takes, in metadata in the dump's order.
    {"links": type("Links", (list,), {})(["u"])}, {"styles": [{1: "int key"}]}, {"links": [{"v": {3}}]},
], ids=repr)
@pytest.mark.parametrize("parser", [PDFParser(), pipeline(PDFParser(), PDFParser())], ids=["pdf", "pdf-pipeline"])
def test_pdf_values_of_every_kind_parse_as_the_exact_way_parses_them(parser, odd):
    # The PDF parser reads a plain list's values straight from its dicts;
    # the same list as a tuple goes the exact way: answers and errors agree.
    given = [e for page in (1, 2, 3) for e in _pdf_page(page, **(odd if page == 2 else {}))]
    def answer(elements):
        try:
            return parser.parse(elements)
        except Exception as e:  # noqa: BLE001 - the error is the answer
            return type(e), str(e)
    got = answer(given)
    assert repr(got) == repr(answer(tuple(given)))  # repr: 1 and 1.0 apart, NaN equal to NaN
    if isinstance(got, list):
        assert [e["structure"] for e in got[:5]] == ["header", "title", "paragraph", "paragraph", "footnote"]
        # New dicts holding the caller's plain values; a value of another
        # kind is the copy a dump makes.
        assert got[2]["metadata"] is not given[2]["metadata"]
        assert got[2]["metadata"]["styles"] is given[2]["metadata"]["styles"]
        if "links" in odd or "styles" in odd:
            key = next(iter(odd))
            assert got[7]["metadata"][key] is not given[7]["metadata"][key]
