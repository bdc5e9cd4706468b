"""The parsers from Python: the package surface, the pipeline with a
caller's own parsers and function-valued options, and error classes."""
import importlib

import pytest

import vorn_tessary.parser as parser_pkg
import vorn_tessary.parser.document as document_pkg
from vorn_tessary.exceptions import InvalidConfigError, UnexpectedError
from vorn_tessary.parser import BaseParser, PipelineParser
from vorn_tessary.parser.document import PDFParser
from vorn_tessary.parser.document.pdf_parser import PDFParser as PDFParserFromModule

META = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def el(text, structure="uncategorized", **meta):
    return {"text": text, "structure": structure, "metadata": {**META, **meta}}


class Tag(BaseParser):
    """Appends its name to every text and records the options it saw."""

    def __init__(self, name):
        self.name, self.seen = name, []

    def parse(self, loaded_elements, **kwargs):
        self.seen.append(kwargs)
        return [{**e, "text": e["text"] + self.name} for e in loaded_elements]


def test_package_surfaces():
    assert parser_pkg.__all__ == ["BaseParser", "MediaFilterParser", "PipelineParser"]
    assert document_pkg.__all__ == ["DOCXParser", "GoogleDocsJSONParser", "PDFParser",
                                    "PPTXParser", "TXTParser", "XLSXParser"]
    for name in document_pkg.__all__:
        module = getattr(document_pkg, name).__module__
        assert module.startswith("vorn_tessary.parser.document.")
        assert getattr(importlib.import_module(module), name) is getattr(document_pkg, name)
        assert not hasattr(parser_pkg, name)
    assert PDFParser is PDFParserFromModule
    assert isinstance(PDFParser(), BaseParser)
    with pytest.raises(TypeError):
        BaseParser()


def test_google_docs_parser_maps_named_styles_through_its_module_table():
    from vorn_tessary.parser.document import google_docs_json_parser as module
    table = module._NAMED_STYLE_TO_STRUCTURE
    assert table == {"TITLE": "title", "SUBTITLE": "paragraph", "HEADING_1": "heading 1",
                     "HEADING_2": "heading 2", "HEADING_3": "heading 3", "HEADING_4": "heading 4",
                     "HEADING_5": "heading 5", "HEADING_6": "heading 6", "NORMAL_TEXT": "paragraph"}
    assert "_NAMED_STYLE_TO_STRUCTURE" not in module.__all__
    # The table is the one the parser applies; other values are paragraphs.
    styles = list(table) + ["HEADING_7", "title", None]
    out = module.GoogleDocsJSONParser().parse([el("x", named_style_type=s) for s in styles])
    assert [e["structure"] for e in out] == list(table.values()) + ["paragraph"] * 3


def test_pipeline_runs_python_and_native_parsers_in_order_with_every_option():
    a, b = Tag("a"), Tag("b")
    pipeline = PipelineParser()
    for p in (a, PDFParser(), b):
        pipeline.add_parser(p)
    out = pipeline.parse([el("x", font_size=10, font_family="F")], header_footer_tolerance=2)
    assert out == [el("xab", "paragraph", font_size=10, font_family="F")]
    assert a.seen == b.seen == [{"header_footer_tolerance": 2}]
    assert pipeline.parsers[0] is a


def test_empty_pipeline_returns_the_list_itself_and_parsers_can_be_edited():
    pipeline = PipelineParser()
    given = [el("x")]
    assert pipeline.parse(given, loaded_elements=1) is given
    pipeline.parsers.append(Tag("!"))
    assert pipeline.parse(given)[0]["text"] == "x!"


def test_function_options_reach_a_python_parser_unchanged():
    def extractor(text):
        return text, ""

    seen = Tag("")
    pipeline = PipelineParser()
    pipeline.add_parser(PDFParser())  # ignores what it does not read
    pipeline.add_parser(seen)
    pipeline.parse([el("x")], upper_caption_extractor=extractor)
    assert seen.seen[0]["upper_caption_extractor"] is extractor


def test_errors_through_the_pipeline():
    class Refuses(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            raise InvalidConfigError("no")

    class Breaks(BaseParser):
        def parse(self, loaded_elements, **kwargs):
            raise ValueError("boom")

    nested = PipelineParser()
    nested.add_parser(Tag("a"))
    for inner, expected in [(Refuses(), InvalidConfigError), (Breaks(), UnexpectedError),
                            (nested, UnexpectedError), (object(), UnexpectedError)]:
        pipeline = PipelineParser()
        pipeline.add_parser(inner)
        with pytest.raises(expected):
            pipeline.parse([el("x")])
    with pytest.raises(UnexpectedError) as info:
        PDFParser().parse(loaded_elements=[{"text": "no metadata"}])
    assert info.value.debug_info["component"] == "PDFParser"


def test_a_callers_caption_extractor_through_the_pipeline():
    from vorn_tessary.parser.table import TableCaptionParser
    from vorn_tessary.parser.table.table_caption_parser import curry_upper_caption_extractor

    calls = []

    def first_word(text):
        calls.append(text)
        return text.split()[0], "kept"

    doc = [el("Word " * 100, "paragraph"), el("|T|", "table")]
    pipeline = PipelineParser()
    pipeline.add_parser(TableCaptionParser())
    out = pipeline.parse(doc, upper_caption_extractor=first_word, max_caption_length=10)
    assert calls == ["Word " * 100]
    assert [e["text"] for e in out] == ["kept", "Word\n\n|T|"]
    # The default extractor, passed back in, behaves as the default.
    default = curry_upper_caption_extractor(True)
    assert default("Sales fell. Table 2 lists the regions.") == (" Table 2 lists the regions.", "Sales fell.")
    assert (TableCaptionParser().parse(doc, upper_caption_extractor=default, max_caption_length=10)
            == TableCaptionParser().parse(doc, remove_caption_from_element=True, max_caption_length=10))
    with pytest.raises(UnexpectedError):
        TableCaptionParser().parse(doc, upper_caption_extractor=lambda t: (t,), max_caption_length=10)


def test_media_filter_parser_from_python():
    from vorn_tessary.parser import MediaFilterParser

    svg = MediaFilterParser(["Image/SVG+XML"], [])
    assert svg.filtered_mime_types == ["image/svg+xml"] and svg.filtered_extensions == []
    media = [{"media_id": "image_1", "media_type": "image", "media_content_type": "url",
              "media_content": "https://x.test/logo.svg"}]
    out = MediaFilterParser([], [".svg"]).parse([el("[image_1]", "image", media=media),
                                                el("kept")])
    assert [e["text"] for e in out] == ["kept"]
    with pytest.raises(InvalidConfigError):
        MediaFilterParser([], [])
    with pytest.raises(UnexpectedError):
        MediaFilterParser(None, [".svg"])
