"""The steps of the HTML walks, the table grids, the nested tree processor
and the SDK records, called from Python on the native code: page nodes
given as selectors (anything whose get() gives the node's markup)."""
import asyncio

import pytest

from vorn_tessary.model import Element, ElementMetadata


class Sel:
    """A selector as parsel gives one: get() is the node's markup."""

    def __init__(self, markup):
        self.markup = markup

    def get(self):
        return self.markup


def head(**extra):
    return ElementMetadata(source="https://example.org/a", source_type="html",
                           loaded_datetime="2026-01-01 00:00:00", **extra)


def test_flat_leaf_handlers_and_merger():
    from vorn_tessary.loader.html.flat.html_flat_base_handler import (get_handler, handle_base_element,
                                                                       is_base_element)
    from vorn_tessary.loader.html.flat.html_flat_merger import merge_html_elements
    from vorn_tessary.loader.html.utils.removed_components import RemovedComponents

    assert [is_base_element(Sel(m)) for m in ("<br>", "<img src='x.png'>", "<p>a</p>", "plain text")] == [
        True, True, False, True]
    assert is_base_element(None)
    assert is_base_element(Sel("<script>x</script>"), RemovedComponents())
    frame = handle_base_element(Sel("<iframe src='/v'></iframe>"), head())
    assert [(e.text, e.metadata.html_tags) for e in frame] == [("(https://example.org/v)", ["iframe"])]
    assert handle_base_element(Sel("<input placeholder='Name'>"), head())[0].text == "Name"
    assert get_handler("br")(Sel("<br>"), head())[0].text == "\n"
    assert get_handler("p") is None and get_handler(None) is None
    merged = merge_html_elements(Sel("<p>a <b>b</b></p>"), [Element(text="a", metadata=head()),
                                                            Element(text="b", metadata=head())], head())
    assert len(merged) == 1 and "p" in merged[0].metadata.html_tags


def test_flat_walk_of_one_node_as_the_loader_walks_it():
    from vorn_tessary.loader.html import HTMLFlatLoader
    page = "<html><body><h1>Title</h1><p>One <a href='/x'>link</a></p></body></html>"
    walked = HTMLFlatLoader.extract_html_element([Sel("<body><h1>Title</h1><p>One <a href='/x'>link</a>"
                                                      "</p></body>")], head(), None)
    loaded = HTMLFlatLoader().load(page, element_metadata=head().model_dump())
    assert [e.text for e in walked] == [e["text"] for e in loaded if e["structure"] != "title"]


def test_flat_table_grid_from_row_elements():
    from vorn_tessary.loader.html.utils.flat_table_utils import FlatTableUtils

    def row(*cells, tags=("table", "tr")):
        return Element(text="", metadata=head(html_tags=list(tags), row_item=[
            Element(text=t, metadata=head(**span)) for t, span in cells]))

    rows = [row(("H1", {}), ("H2", {}), tags=("table", "thead", "tr")),
            row(("a", {"rowspan": "2"}), ("b", {})), row(("c", {}))]
    utils = FlatTableUtils()
    assert utils.generate_tables(rows) == [[["H1", "H2"], ["a", "b"], ["a", "c"]]]
    assert utils.colcount == 2
    kept, others = FlatTableUtils.filter_table(rows + [Element(text="x", metadata=head())])
    assert len(kept) == 3 and [e.text for e in others] == ["x"]


def test_table_grid_operations_over_a_table_selector():
    from vorn_tessary.loader.html.utils.table_utils import TableUtils
    selector = Sel("<table><thead><tr><th>A</th><th>B</th></tr></thead>"
                   "<tr><td colspan='2'>wide</td></tr><tfoot><tr><td>f</td><td>g</td></tr></tfoot></table>")
    utils = TableUtils(selector)
    assert utils.table_selector is selector
    assert utils.extract_table() == [["A", "B"], ["wide", "wide"], ["f", "g"]] and utils.colcount == 2
    assert utils.extract_table_row_type() == ["header", "body", "footer"]
    assert TableUtils.get_row_type(Sel("<tr><th>x</th></tr>")) == "header"
    fresh = TableUtils(selector)
    fresh.update_col_count([Sel("<td colspan='3'>a</td>"), Sel("<td>b</td>")], [2])
    assert fresh.colcount == 5


def test_nested_walk_steps_and_record_helpers():
    from vorn_tessary.loader.html.nested.dictionary_utils import DictionaryUtils
    from vorn_tessary.loader.html.nested.html_nested_base_handler import (get_element_content, get_handler,
                                                                          handle_base_element, is_base_element)
    from vorn_tessary.loader.html.nested.html_nested_element_handler import get_element

    assert get_element(Sel("<a href='/x' class='c'>t</a>")) == {"tag": "a", "href": "/x", "class": "c"}
    assert get_element(Sel("<div>t</div>")) == {"tag": "div", "class": None}
    [record] = get_element_content(Sel("<div><p>Hi</p><br></div>"))
    assert record["tag"] == "div" and [c["tag"] for c in record["content"]] == ["p", "br"]
    assert [is_base_element(Sel(m)) for m in ("<table></table>", "<div>x</div>", "x")] == [True, False, True]
    assert handle_base_element(Sel("<img alt='a' src='i.png'>")) == [{"tag": "img", "alt": "a", "src": "i.png",
                                                                     "class": None}]
    assert handle_base_element(Sel("<img alt='a'>")) == []
    assert get_handler("input")(Sel("<input value='v'>")) == {"tag": "input", "content": [
        {"tag": "text", "content": "v"}]}
    assert get_handler("div") is None
    d = {"a": 1, "b": 2}
    assert DictionaryUtils.add_or_skip_value(d, "c", None) is d and "c" not in d
    DictionaryUtils.append_value(d, "items", 1)
    DictionaryUtils.append_value(d, "items", 2)
    DictionaryUtils.put_key_to_bottom(d, "a")
    assert d == {"b": 2, "items": [1, 2], "a": 1} and list(d) == ["b", "items", "a"]


def test_nested_tree_processor_and_its_record():
    from vorn_tessary.loader.html import HTMLNestedLoader
    from vorn_tessary.parser.html.nested.html_json_processor import HTMLJsonProcessor
    from vorn_tessary.parser.html.nested.nested_element import NestedElement

    page = HTMLNestedLoader().load("<html><head><title>T</title></head><body><p>Hello</p></body></html>")
    elements = HTMLJsonProcessor().process_item(page)
    assert [e.metadata.element_id for e in elements] == list(range(1, len(elements) + 1))
    assert elements[-1].text == "Hello"

    record = NestedElement(text="x", structure="paragraph", metadata=head(tags=["a"]), element_id=3)
    first, second = record.to_element(), record.to_element()
    first.metadata.tags.append("b")
    assert type(first) is Element and first.metadata.element_id == 3
    assert second.metadata.tags == ["a"] and not hasattr(record.metadata, "element_id")
    assert NestedElement(text="y", metadata=head()).to_element().metadata.element_id == 0


def test_video_caption_records():
    from vorn_multimodal.modality_converter.schema import Segment, VideoCaptionMetadata
    meta = VideoCaptionMetadata(video_summary="sum", segments=[
        {"segment_caption": ["a"], "keyframes": [{"time_offset": 1.5, "caption": "k"}]}])
    assert isinstance(meta.segments[0], Segment) and meta.segments[0].keyframes[0]["time_offset"] == 1.5
    dumped = meta.segments[0].model_dump()
    assert dumped == {"segment_caption": ["a"], "keyframes": [{"time_offset": 1.5, "caption": "k"}]}
    dumped["keyframes"][0]["caption"] = "changed"
    assert meta.segments[0].keyframes[0]["caption"] == "k"


def test_request_processor_answers_through_the_invoker():
    from vorn_inference.lm_invoker import build_lm_invoker
    from vorn_inference.prompt_builder import PromptBuilder
    from vorn_inference.request_processor import LMRequestProcessor
    from vorn_tessary._native._testing import ScriptedLMServer

    with ScriptedLMServer() as server:
        server.set_default(200, ScriptedLMServer.completion("an answer"))
        invoker = build_lm_invoker(model_id="openai/gpt-test",
                                   credentials={"api_key": "sk-test", "base_url": server.url + "/v1"},
                                   config={"retry_config": {"max_retries": 0}})
        processor = LMRequestProcessor(PromptBuilder("Be brief.", "Text: {text}"), invoker)

        async def both():
            return await asyncio.gather(processor.process(text="a"), processor.process(text="b"))

        answers = asyncio.run(both())
        assert [a.text for a in answers] == ["an answer", "an answer"] and server.request_count == 2
        server.set_default(500, ScriptedLMServer.completion("no"))
        with pytest.raises(Exception):
            asyncio.run(processor.process(text="c"))
