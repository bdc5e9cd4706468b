"""The chunkers from Python: a caller's enricher, splitter and table chunker
stand where the native ones would, and the enricher contract is checked."""
from typing import List

import pytest

from vorn_tessary.chunker import BaseChunker
from vorn_tessary.chunker.structured_element import StructuredElementChunker
from vorn_tessary.chunker.structured_element.chunk_enricher import enrich_chunk
from vorn_tessary.chunker.table import CSV, HTML, MARKDOWN, YAML, TableChunker
from vorn_tessary.chunker.utils import build_text_splitter, create_base_chunk_metadata
from vorn_tessary.exceptions import InvalidConfigError, UnexpectedError, ValidationError
from vorn_tessary.model import Element, ElementMetadata

META = {"source": "a.docx", "source_type": "docx", "loaded_datetime": "2026-01-01 00:00:00"}
DOC = [
    {"text": "Title", "structure": "title", "metadata": META},
    {"text": "Body text.", "structure": "paragraph", "metadata": META},
]


def test_a_callers_enricher_gets_each_chunk_and_its_sources():
    seen = []

    def tag(piece: Element, sources: list[Element]) -> Element:
        seen.append([s.text for s in sources])
        piece.metadata.tagged = True
        return piece

    chunks = StructuredElementChunker().chunk(DOC, enrich_chunk=tag)
    assert seen == [["Title", "Body text."]]
    assert chunks[0]["metadata"]["tagged"] is True
    # The default enricher, passed explicitly, declares the contract's types.
    assert StructuredElementChunker().chunk(DOC, enrich_chunk=enrich_chunk) == StructuredElementChunker().chunk(DOC)


def three(chunk: Element, elements: list[Element], extra: int = 0) -> Element:
    return chunk


def untyped_first(chunk, elements: list[Element]) -> Element:
    return chunk


def bare_list(chunk: Element, elements: list) -> Element:
    return chunk


def typing_list(chunk: Element, elements: List[Element]) -> Element:
    return chunk


def no_result(chunk: Element, elements: list[Element]):
    return chunk


@pytest.mark.parametrize("enricher, message", [
    (42, "The chunk enricher must be callable, got int. Please pass a function as 'enrich_chunk'."),
    (None, "The chunk enricher must be callable, got NoneType. Please pass a function as 'enrich_chunk'."),
    (three, "The chunk enricher must take 2 parameters (chunk, elements), got 3. "
            "Please fix the 'enrich_chunk' function."),
    (untyped_first, "The first parameter of the chunk enricher must be typed as Element. "
                    "Please fix the 'enrich_chunk' function."),
    (bare_list, "The second parameter of the chunk enricher must be typed as list[Element]. "
                "Please fix the 'enrich_chunk' function."),
    (no_result, "The chunk enricher must return Element. Please fix the 'enrich_chunk' function."),
])
def test_an_enricher_outside_the_contract_is_refused(enricher, message):
    with pytest.raises(InvalidConfigError) as info:
        StructuredElementChunker().chunk(DOC, enrich_chunk=enricher)
    assert str(info.value) == message and info.value.code == "VORN-KRV-INVALID-CONFIG"
    # Nothing is checked when every element is excluded.
    header = [{"text": "h", "structure": "header", "metadata": META}]
    assert StructuredElementChunker().chunk(header, enrich_chunk=enricher) == []


def test_typing_list_and_free_names_pass_and_a_failing_enricher_is_unexpected():
    assert StructuredElementChunker().chunk(DOC, enrich_chunk=typing_list)

    def broken(chunk: Element, elements: list[Element]) -> Element:
        raise KeyError("boom")

    with pytest.raises(UnexpectedError):
        StructuredElementChunker().chunk(DOC, enrich_chunk=broken)


class LineSplitter:
    """A caller's splitter: one chunk per non-empty line."""

    def split_text(self, text):
        return [line for line in text.split("\n") if line]


def test_a_callers_splitter_and_table_chunker_are_used():
    class OwnTables(BaseChunker):
        chunk_size, chunk_overlap, table_format = 7, 1, "mine"

        def chunk(self, elements, **kwargs):
            return [dict(elements[0], text="TABLE")]

    doc = DOC + [{"text": "t", "structure": "table", "metadata": dict(META, raw_table=[["a"]])}]
    chunker = StructuredElementChunker(text_splitter=LineSplitter(), table_chunker=OwnTables())
    chunks = chunker.chunk(doc, file_id="f")
    assert [c["text"] for c in chunks] == ["Title", "Title\n\nBody text.", "Title\n\nTABLE"]
    assert chunks[0]["metadata"]["chunk_id"] == "f-StructuredElementChunker-0-0-7-1-mine-True-1"
    assert isinstance(chunker.text_splitter, LineSplitter)
    # A splitter option needs settings the caller's splitter does not hold.
    with pytest.raises(UnexpectedError):
        chunker.chunk(doc, text_chunk_size=100)


SETTINGS = {"_separators": [" "], "_chunk_size": 60, "_chunk_overlap": 0}


@pytest.mark.parametrize("settings, options, first_id", [
    # The chunk ids name the settings the caller's splitter holds.
    (SETTINGS, {}, "f-StructuredElementChunker-60-0-4000-0-markdown-True-1"),
    # A splitter option makes a splitter from them, the option's value first.
    (SETTINGS, {"text_chunk_size": 5}, "f-StructuredElementChunker-5-0-4000-0-markdown-True-1"),
])
def test_a_callers_splitter_settings_are_read_from_it(settings, options, first_id):
    splitter = type("SetSplitter", (LineSplitter,), settings)()
    chunks = StructuredElementChunker(text_splitter=splitter).chunk(DOC, file_id="f", **options)
    assert chunks[0]["metadata"]["chunk_id"] == first_id


def test_a_setting_the_callers_splitter_lacks_fails_the_chunking_by_its_name():
    splitter = type("SetSplitter", (LineSplitter,), {"_separators": [" "], "_chunk_size": 60})()
    with pytest.raises(UnexpectedError) as info:
        StructuredElementChunker(text_splitter=splitter).chunk(DOC, file_id="f", text_chunk_size=5)
    assert "_chunk_overlap" in str(info.value.__cause__)


def test_helpers_and_package_names():
    splitter = build_text_splitter(["\n"], 5, 0, "TableChunker")
    assert splitter.split_text("abcdefgh\nxy") == ["abcdefgh", "xy"]
    assert (splitter._separators, splitter._chunk_size, splitter._chunk_overlap) == (["\n"], 5, 0)
    with pytest.raises(InvalidConfigError):
        build_text_splitter(["\n"], 0, 0, "TableChunker")
    base = create_base_chunk_metadata(ElementMetadata(page_number=1, original_file_metadata={"a": [1]}, **META))
    assert base.model_dump() == dict(META, original_file_metadata={"a": [1]})
    assert (MARKDOWN, CSV, HTML, YAML) == ("markdown", "csv", "html", "yaml")
    table = TableChunker(table_format=YAML)
    assert (table.chunk_size, table.chunk_overlap, table.table_format) == (4000, 0, "yaml")
    assert isinstance(table, BaseChunker) and isinstance(StructuredElementChunker(), BaseChunker)
    assert StructuredElementChunker.__module__ == "vorn_tessary.chunker.structured_element.structured_element_chunker"


@pytest.mark.parametrize("options, message", [
    ({"text_chunk_size": "100"}, "The option 'text_chunk_size' must be an integer, got '100'."),
    ({"text_chunk_overlap": 1.5}, "The option 'text_chunk_overlap' must be an integer, got 1.5."),
    ({"text_separators": "\n"}, "The option 'text_separators' must be a list of strings, got '\\n'."),
    ({"text_separators": ["\n", 1]}, "The option 'text_separators' must be a list of strings, got ['\\n', 1]."),
    ({"table_chunk_size": [1]}, "The option 'table_chunk_size' must be an integer, got [1]."),
    ({"table_format": 3}, "The option 'table_format' must be a string, got 3."),
    ({"excluded_structures": "header"}, "The option 'excluded_structures' must be a list of strings, got 'header'."),
])
def test_an_option_of_the_wrong_type_is_a_configuration_error(options, message):
    for elements in (DOC, []):
        with pytest.raises(InvalidConfigError) as info:
            StructuredElementChunker().chunk(elements, **options)
        assert str(info.value) == message
        assert info.value.debug_info["component"] == "StructuredElementChunker"


@pytest.mark.parametrize("element, field, reason", [
    ({"text": None, "metadata": META}, "text", "Input should be a valid string"),
    ({"text": "x", "structure": 1, "metadata": META}, "structure", "Input should be a valid string"),
    ({"text": "x"}, "metadata", "Field required"),
    ({"metadata": META}, "text", "Field required"),
    ({"text": "x", "metadata": {"source": "a.docx"}}, "source_type", "Field required"),
])
def test_an_element_that_is_no_valid_record_is_a_validation_error(element, field, reason):
    with pytest.raises(ValidationError) as info:
        StructuredElementChunker().chunk(DOC + [element])
    assert isinstance(info.value, ValueError)
    assert f"\n{field}\n  {reason}" in str(info.value)


PDF = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
AUDIO = {"source": "a.mp3", "source_type": "audio", "loaded_datetime": "2026-01-01 00:00:00"}
FORMATS = [[12, "CMR12", "#000000"], [10, "CMTT10", "#000000"]]  # a nested value no pass reads
PASSED_ON = [  # every metadata value the chunker, its table chunker or its enricher reads
    [{"text": "Manual", "structure": "title",
      "metadata": dict(PDF, coordinates=[1, 2, 3, 4], page_number=1, formats=FORMATS,
                       original_file_metadata={"pages": [1, 2]}, media=[{"src": "a.png"}, "b"])},
     {"text": "A body. " * 40, "structure": "paragraph",
      "metadata": dict(PDF, coordinates=(5, 6, 7, 8), page_number=2, formats=FORMATS, links=("x",))},
     {"text": "Grid", "structure": "table",
      "metadata": dict(PDF, raw_table=[["a", "b"], [1, 2.5]], upper_table_caption="Above",
                       lower_table_caption="Below", page_number=2, formats=FORMATS)},
     {"text": "", "structure": "image", "metadata": dict(PDF, formats=FORMATS, box=(1, [2, {"k": (3,)}]))},
     {"text": "Tail text.", "structure": "paragraph", "metadata": dict(PDF, page_number=3, media="cd")}],
    # Positions as a PDF loader writes them: each source holding both keys
    # gives one, whatever its values are.
    [{"text": "First line. " * 8, "structure": "paragraph",
      "metadata": dict(PDF, coordinates=[1, 2, 3.5, 4], page_number=1, formats=FORMATS)},
     {"text": "No page number here.", "structure": "paragraph", "metadata": dict(PDF, coordinates=[5, 6, 7, 8])},
     {"text": "Odd values. " * 12, "structure": "paragraph",
      "metadata": dict(PDF, coordinates=None, page_number=[2, {"sub": [3]}])},
     {"text": "Last line.", "structure": "paragraph", "metadata": dict(PDF, coordinates=[9, 9, 9, 2**70], page_number=3)}],
    [{"text": "Hello there.", "structure": "paragraph",
      "metadata": dict(AUDIO, start_time=0.0, end_time=1.5, lang_id="en", formats=FORMATS)},
     {"text": "Again.", "structure": "paragraph", "metadata": dict(AUDIO, start_time=1.5, end_time=2, formats=FORMATS)}],
]


@pytest.mark.parametrize("elements", PASSED_ON, ids=["pdf", "pdf-positions", "audio"])
def test_chunks_of_plain_dicts_equal_those_of_the_exact_road(elements):
    # A tuple goes the exact road (every value converted); a list of plain
    # dicts the record road, which converts only what the chunker reads.
    import copy
    given = copy.deepcopy(elements)
    chunker = StructuredElementChunker()
    options = {"excluded_structures": [], "text_chunk_size": 120, "text_chunk_overlap": 10}
    chunks = chunker.chunk(elements, **options)
    assert chunks == chunker.chunk(tuple(elements), **options)
    assert [list(c["metadata"]) for c in chunks] == [list(c["metadata"]) for c in chunker.chunk(tuple(elements), **options)]
    assert elements == given
    # The caller's lists and dicts are not handed out: changing a chunk's
    # values leaves the input alone.
    for c in chunks:
        for key in ("formats", "box"):
            if key in c["metadata"]:
                c["metadata"][key][-1].append("changed")
                c["metadata"][key].append("changed")
        for position in c["metadata"].get("position", []):
            for value in position.values():
                if isinstance(value, list):
                    value.append("changed")
    assert elements == given
