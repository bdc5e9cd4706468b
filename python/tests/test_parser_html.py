"""The HTML structure parsers at the boundary: the package's exports, the
flat parser's errors through normalize_errors, the nested parser's errors
passing with their own type, and the processor's log records."""
import inspect
import logging

import pytest

import vorn_tessary.parser.html as html_parsers
from vorn_tessary.exceptions import UnexpectedError
from vorn_tessary.parser.html import HTMLFlatParser, HTMLNestedParser

PAGE_METADATA = {"source": "https://example.com/p", "source_type": "html",
                 "loaded_datetime": "2026-01-01 00:00:00"}


def test_package_exports_exactly_the_two_parsers():
    assert html_parsers.__all__ == ["HTMLFlatParser", "HTMLNestedParser"]
    import vorn_tessary.parser.html.flat as flat
    import vorn_tessary.parser.html.nested as nested
    # Their modules become attributes once imported; nothing else is public.
    for package in (flat, nested):
        assert not [n for n, v in vars(package).items() if not n.startswith("_") and not inspect.ismodule(v)]


def test_flat_parser_sets_structures_and_normalizes_failures():
    elements = [{"text": "t", "structure": "uncategorized",
                 "metadata": dict(PAGE_METADATA, html_tags=["body", "h2"])},
                {"text": "u", "structure": "title", "metadata": dict(PAGE_METADATA)}]
    out = HTMLFlatParser().parse(elements, anything=1)
    assert out is elements  # changed in place
    assert [e["structure"] for e in out] == ["heading 2", "paragraph"]
    assert out[0]["metadata"]["html_tags"] == ["body", "h2"]
    for bad in ([{"text": "x", "structure": "", "metadata": dict(PAGE_METADATA, html_tags=None)}],
                [{"text": "x", "structure": ""}], ["not a dict"], None):
        with pytest.raises(UnexpectedError):
            HTMLFlatParser().parse(bad)


def test_nested_parser_numbers_a_page_and_logs_what_it_skips(caplog):
    caplog.set_level(logging.DEBUG)
    page = [{"tag": "p", "class": None, "content": [{"tag": "text", "content": "Hi"}],
             "metadata": dict(PAGE_METADATA)},
            {"tag": "table", "class": None,
             "content": [{"table_meta": {}, "table_content": []}]}]
    out = HTMLNestedParser().parse(page, ignored=True)
    assert out == [{"text": "Hi", "structure": "paragraph",
                    "metadata": dict(PAGE_METADATA, element_id=1)}]
    levels = [(r.name, r.levelname) for r in caplog.records]
    assert levels == [("HTMLJsonProcessor", "INFO"), ("HTMLJsonProcessor", "WARNING")]
    assert caplog.records[0].getMessage() == "Failed to add title element"
    assert "https://example.com/p" in caplog.records[1].getMessage()


def test_nested_parser_failures(caplog):
    caplog.set_level(logging.ERROR)
    broken = [{"tag": "div", "class": None, "content": [{"no": "tag"}],
               "metadata": dict(PAGE_METADATA, title="T")}]
    assert HTMLNestedParser().parse(broken) == []
    [record] = caplog.records
    assert record.getMessage() == "Failed to process item https://example.com/p"
    assert isinstance(record.exc_info[1], KeyError)
    # What the processor does not handle itself fails as any parser's input
    # does: UnexpectedError naming the parser, the cause kept.
    cases = [([], IndexError), ([{"tag": "text", "content": "x"}], KeyError),
             # Elements of the wrong type.
             (5, TypeError), ([1], TypeError), ([{"tag": "p", "content": "x", "metadata": 5}], TypeError)]
    for page, cause in cases:
        with pytest.raises(UnexpectedError) as info:
            HTMLNestedParser().parse(page)
        assert info.value.debug_info["component"] == "HTMLNestedParser"
        assert isinstance(info.value.__cause__, cause)


class Node(dict):
    pass


def test_nested_parser_reads_any_mapping_and_sequence_as_the_plain_ones():
    def page(mapping, sequence):
        return sequence([mapping(tag="ul", content=sequence([
            mapping(tag="li", content=sequence([mapping(tag="text", content="One")])),
            mapping({"tag": "li", 1: "x", "content": sequence([mapping(tag="img", src="a.png", alt="A")])})]),
            metadata=dict(PAGE_METADATA, title="T"))])

    want = [("T", "title"), ("- One", "paragraph"), ("- [alt A](a.png)", "image")]
    for mapping, sequence in ((dict, list), (Node, tuple)):
        out = HTMLNestedParser().parse(page(mapping, sequence))
        assert [(e["text"], e["structure"]) for e in out] == want
        assert [e["metadata"]["index"] for e in out[1:]] == [[1], [2]]
