"""The HTML utilities at the Python boundary: subclass overrides reaching the
native filter, printed lines on sys.stdout, warnings in logging, the
constants module and the exception class."""
import logging

import pytest

from vorn_tessary.loader.html.exception import HtmlLoadException
from vorn_tessary.loader.html.utils import html_utils
from vorn_tessary.loader.html.utils.removed_components import RemovedComponents
from vorn_tessary.loader.html.utils.string_utils import StringUtils
from vorn_tessary.loader.html.utils.table_utils import TableUtils
from vorn_tessary.utils.html_constants import HTMLTags, SPACING, FORMATTING_TAGS, Structure


class Ads(RemovedComponents):
    def get_partial_class(self):
        return ["ad"]

    def get_html_tags(self):
        return ["aside"]


@pytest.mark.parametrize("tag, class_, removed", [
    ("aside", None, True), ("script", None, False), ("div", "big ad", True), ("div", "ads", False)])
def test_a_subclass_list_decides_the_native_test(tag, class_, removed):
    assert RemovedComponents.is_removed_component(tag, class_, Ads()) is removed


def test_default_filter_and_text_utilities():
    assert RemovedComponents().get_html_tags() == ["script", "style"]
    assert RemovedComponents.is_removed_component("script", None, None) is False
    assert StringUtils.clean_text(None) == ""
    assert StringUtils.clean_text(" a\u00a0\n b ") == "a b"
    with pytest.raises(TypeError):
        StringUtils.clean_text(3)


def test_table_failures_are_printed_on_sys_stdout(capsys):
    class Selector:  # what TableUtils reads of a parsel selector
        def get(self):
            return "<table><tr><td rowspan=x>A</td></tr></table>"

    assert TableUtils(Selector()).get_table() == {"table_meta": {}, "table_content": []}
    assert capsys.readouterr().out.startswith("Error in get_table: ")


def test_text_tables_widen_the_widths_of_the_mapping():
    table = {"table_meta": {"table_row_type": ["body"], "max_char_count_per_column": [1]},
             "table_content": [["a"]]}
    widths = table["table_meta"]["max_char_count_per_column"]
    assert TableUtils.convert_to_texts(table) == ["| Data 1 |\n|--------|\n| a      |\n"]
    assert widths == [6]
    with pytest.raises(KeyError):
        TableUtils.convert_to_texts({"table_meta": {}, "table_content": []})


def test_page_head_from_any_response_and_record_warnings(tmp_path, caplog):
    class Response:  # Scrapy's HtmlResponse offers the same two attributes
        url = "https://example.com/a/b"
        text = "<html><head><meta name=k content=v><title> T </title></head></html>"

    head = html_utils.extract_html_head(Response(), None)
    assert (head.source, head.k, head.title) == ("https://example.com/a/b", "v", "T")
    [title] = html_utils.extract_html_title_tag(head)
    assert (title.structure, title.text, title.metadata.html_tags) == ("title", "T", ["title"])
    assert not hasattr(head, "html_tags")

    path = tmp_path / "p.json"
    path.write_text("[]")
    with caplog.at_level(logging.WARNING):
        assert html_utils.read_html_json(str(path)) is None
    [record] = caplog.records
    assert record.name == "vorn_tessary.loader.html.utils.html_utils"
    assert record.getMessage() == (
        f"The JSON file {path} does not hold the HTML content and the element metadata.")
    assert html_utils.is_html_json({"content": "x", "element_metadata": {"source_type": "html"}})
    assert not html_utils.is_html_json([])


def test_constants_and_exception():
    assert [Structure.get_structure(t) for t in ("h1", "h6", "img", "svg", "title")] == [
        "heading 1", "heading 6", "image", "image", "title"]
    assert [Structure.get_structure(t) for t in ("H1", "h7", "p", "", None)] == [None] * 5
    assert HTMLTags.H[0] is None and len(HTMLTags.H) == 7
    assert HTMLTags.MEDIA_TAGS == ("img", "video", "svg", "audio", "iframe", "embed")
    assert SPACING == "    " and len(FORMATTING_TAGS) == 16 and "i" not in FORMATTING_TAGS
    error = HtmlLoadException("Failed to get element content: x")
    assert error.message == str(error) and not isinstance(error, RuntimeError)


def test_base_loader_hands_the_page_to_the_parsing_function(tmp_path):
    from vorn_tessary.exceptions import InvalidFileError, UnexpectedError
    from vorn_tessary.loader.html import HTMLBaseLoader

    calls = []

    def parse(url, html_content, removed_components=None, element_metadata=None):
        calls.append((url, html_content, removed_components, element_metadata))
        return calls

    class MyLoader(HTMLBaseLoader):
        def __init__(self):
            super().__init__(parse)

    loader = MyLoader()
    page = tmp_path / "page.html"
    page.write_text("<html>\r\nx</html>")
    flt = Ads()
    assert loader.load(str(page), [{"ignored": 1}], removed_components=flt, other=2) is calls
    assert calls == [("page.html", "<html>\nx</html>", flt, None)]

    with pytest.raises(InvalidFileError) as info:
        loader.load("<html>no end")
    assert info.value.debug_info["component"] == "MyLoader"

    def failing(url, html_content, removed_components=None, element_metadata=None):
        raise HtmlLoadException("Failed to get element content: boom")

    with pytest.raises(UnexpectedError) as info:
        HTMLBaseLoader(failing).load("<html></html>")
    assert isinstance(info.value.__cause__, HtmlLoadException)


@pytest.mark.parametrize("url, base, want", [
    ("a/b", None, "a/b"),
    ("a/b", "", "a/b"),
    ("a/b", "https://h/x/", "https://h/x/a/b"),
])
def test_resolve_relative_url_takes_no_base(url, base, want):
    assert html_utils.resolve_relative_url(url, base) == want


@pytest.mark.parametrize("url, base", [("http://[::1", "https://h/"), ("http://[::1", None), ("a", "http://[::1")])
def test_resolve_relative_url_raises_the_parsers_refusal(url, base):
    with pytest.raises(ValueError, match="Invalid IPv6 URL"):
        html_utils.resolve_relative_url(url, base)
