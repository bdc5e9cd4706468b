"""The loader pipeline and the MuPDF loaders at the Python boundary."""
import logging
import os

import pytest

from vorn_tessary._native.datastore import SQLiteHybridCache
from vorn_tessary.exceptions import BaseTessaryError, InvalidFileError, UnexpectedError
from vorn_tessary.loader import BaseLoader, PipelineLoader
from vorn_tessary.loader import exceptions as loader_exceptions
from vorn_tessary.loader.pdf import MuPDFLoader, MuPDFSpanLoader, PDFPageLoader
from vorn_tessary.model import Element

PDF = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pdf")


UPPER_CALLS = []


class Upper(BaseLoader):
    """A caller's own loader: upper-cases the text of the elements it gets.
    (Its fields name it in the cache key, so it counts its calls elsewhere.)"""

    def __init__(self):
        self.logger = logging.getLogger("upper")

    def load(self, source, loaded_elements=None, **kwargs):
        UPPER_CALLS.append(source)
        return [dict(e, text=e["text"].upper()) for e in loaded_elements]


class AsyncDictCache:
    """A caller's cache with coroutine operations."""

    def __init__(self):
        self.values = {}
        self.ttls = []

    async def retrieve(self, key):
        return self.values.get(key)

    async def store(self, key, value, ttl):
        self.values[key] = value
        self.ttls.append(ttl)


def test_python_loader_chains_with_native_loaders_and_a_cache_hit_skips_them(caplog, tmp_path):
    cache = SQLiteHybridCache(str(tmp_path / "cache.sqlite3"))
    upper = Upper()
    pipeline = PipelineLoader(cache_data_store=cache)
    pipeline.add_loader(MuPDFLoader(fallback_to_image=False))
    pipeline.add_loader(upper)
    pipeline.add_loader(PDFPageLoader(dpi=20))
    assert pipeline.loaders[1] is upper and len(pipeline.loaders) == 3
    source = os.path.join(PDF, "links.pdf")
    first = pipeline.load(source, ttl=60)
    assert [e["structure"] for e in first] == ["page", "uncategorized", "uncategorized",
                                                "uncategorized", "uncategorized"]
    assert first[1]["text"] == "VISIT [EXAMPLE](HTTPS://EXAMPLE.COM/A)"
    assert first[0]["text"].endswith("\n\nVISIT [EXAMPLE](HTTPS://EXAMPLE.COM/A)\n"
                                      "[FIRST](HTTPS://EXAMPLE.COM/B) SECOND\nJUMP\nEDGE")
    with caplog.at_level(logging.INFO, logger="PipelineLoader"):
        again = pipeline.load(source, ttl=60)
    assert again == first and len(UPPER_CALLS) == 1
    assert any(r.getMessage().startswith("Cache found for " + source) for r in caplog.records)
    pipeline.load(source, ttl=61)  # other options, other key
    assert len(UPPER_CALLS) == 2


def test_a_callers_async_cache_is_run_to_completion():
    cache = AsyncDictCache()
    pipeline = PipelineLoader(cache)
    pipeline.add_loader(MuPDFSpanLoader())
    source = os.path.join(PDF, "links.pdf")
    out = pipeline.load(source)
    ((key, value),) = cache.values.items()
    assert len(key) == 64 and value == out and cache.ttls == [None]
    cache.values[key] = [{"text": "cached"}]
    assert pipeline.load(source) == [{"text": "cached"}]


class Options:
    def __init__(self):
        self.mode = "fast"
        self._counter = 1
        self.logger = None


class Plain:
    pass


class Beta(BaseLoader):
    def __init__(self):
        self.pages = [1, 2]
        self.again = self.pages
        self.table_settings = {"b": 0.5, "a": None}
        self.options = Options()
        self.engine = Plain()
        self._cache = None

    def load(self, source, loaded_elements=None, **kwargs):
        return loaded_elements


def test_cache_key_prefix_describes_native_and_python_loaders():
    pipeline = PipelineLoader()
    assert pipeline._get_pipeline_loader_cache_key_prefix() == "_{}"
    pipeline.add_loader(MuPDFLoader())
    pipeline.add_loader(Beta())
    assert pipeline._get_pipeline_loader_cache_key_prefix(ttl=3600) == (
        "MuPDFLoader:{'fallback_to_image': 'True', 'page_dpi': '150'}_"
        "Beta:{'_cache': 'None', 'again': '<circular_ref:list>', 'engine': 'Plain', "
        "'options': 'Options(mode=fast)', 'pages': '[1,2]', "
        "'table_settings': '{a:None,b:0.5}'}_{'ttl': 3600}")


def test_pipeline_errors_keep_their_class_or_become_unexpected():
    class Broken(BaseLoader):
        def load(self, source, loaded_elements=None, **kwargs):
            raise KeyError("boom")

    pipeline = PipelineLoader()
    pipeline.add_loader(MuPDFLoader())
    with pytest.raises(InvalidFileError):
        pipeline.load(os.path.join(PDF, "password.pdf"))

    class MyPipeline(PipelineLoader):
        pass

    for cls in (PipelineLoader, MyPipeline):  # a host's subclass is named as itself
        broken = cls()
        broken.add_loader(Broken())
        with pytest.raises(UnexpectedError) as info:
            broken.load("x.pdf")
        assert info.value.debug_info["component"] == cls.__name__


def test_sort_elements_gets_each_pages_element_records():
    pages = []

    def keep_first(elements):
        pages.append(elements)
        return elements[:1]

    out = MuPDFLoader().load(os.path.join(PDF, "two_columns.pdf"), sort_elements=keep_first)
    assert [len(p) for p in pages] == [5, 1, 1]
    assert all(isinstance(e, Element) for p in pages for e in p)
    assert [e["text"] for e in out][0] == "Annual Report" and len(out) == 3


def _without_media_ids(elements):
    text = repr(elements)
    for e in elements:
        for m in e["metadata"].get("media", []):
            text = text.replace(m["media_id"], "ID")
    return text


def test_earlier_elements_read_alike_in_any_form_a_caller_passes():
    # A list of plain dicts is read into records at the edge; another form
    # (a tuple) is read inside the load: same answer, same error.
    source = os.path.join(PDF, "links.pdf")
    earlier = MuPDFLoader(fallback_to_image=False).load(source)
    pages = PDFPageLoader(dpi=20)
    as_list = pages.load(source, loaded_elements=earlier)
    assert [e["structure"] for e in as_list] == ["page"] + ["uncategorized"] * 4
    assert _without_media_ids(as_list) == _without_media_ids(pages.load(source, loaded_elements=tuple(earlier)))
    for broken in ([{"text": "x"}], ({"text": "x"},)):
        with pytest.raises(UnexpectedError) as info:
            pages.load(source, loaded_elements=broken)
        assert info.value.debug_info["original_message"] == "'metadata'"


def test_a_long_document_comes_back_whole_and_in_page_order():
    # Its pages are read on several threads and become Python values in
    # batches; none may be lost or reordered on the way.
    out = MuPDFLoader().load(os.path.join(PDF, "forty_pages.pdf"))
    assert [e["text"] for e in out] == [f"Page {n}" for n in range(1, 41)]
    assert [e["metadata"]["page_number"] for e in out] == list(range(1, 41))


def test_a_sort_option_whose_truth_test_raises_fails_the_load_as_unexpected():
    # Once left a Python error pending, which surfaced as SystemError.
    class NoTruth:
        def __call__(self, elements):
            return elements

        def __bool__(self):
            raise ValueError("no truth")

    with pytest.raises(UnexpectedError) as info:
        MuPDFLoader().load(os.path.join(PDF, "two_columns.pdf"), sort_elements=NoTruth())
    assert info.value.debug_info["component"] == "MuPDFLoader"
    assert info.value.debug_info["original_message"] == "no truth"


@pytest.mark.parametrize("cls, code", [
    (loader_exceptions.ProcessingTimeoutError, "VORN-KRV-PROCESSING-TIMEOUT"),
    (loader_exceptions.UnauthorizedError, "VORN-KRV-UNAUTHORIZED"),
    (loader_exceptions.VideoConversionError, "VORN-KRV-VIDEO-CONVERSION"),
    (loader_exceptions.AudioTranscriptionError, "VORN-KRV-AUDIO-TRANSCRIPTION")])
def test_loader_errors_are_coded_family_members(cls, code):
    err = cls(component="OSTRAVisionOCRRawLoader", error=ValueError("denied"))
    assert isinstance(err, BaseTessaryError) and cls.code == code
    assert str(err) == cls.default_message
    assert err.debug_info["error_type"] == "ValueError"
    assert err.debug_info["component"] == "OSTRAVisionOCRRawLoader"


def test_validate_file_extension_guards_a_python_loaders_load():
    from vorn_tessary.exceptions import UnsupportedFileExtensionError
    from vorn_tessary.loader.loader_utils import validate_file_extension

    class Sheet(BaseLoader):
        @validate_file_extension(["xlsx", "xlsm"])
        def load(self, source, loaded_elements=None, **kwargs):
            """Loads a workbook."""
            return [source]

    assert Sheet.load.__name__ == "load" and Sheet.load.__doc__ == "Loads a workbook."
    assert Sheet().load(source="book.XLSM") == ["book.XLSM"]
    with pytest.raises(UnsupportedFileExtensionError) as info:
        Sheet().load("book.csv")
    assert str(info.value) == ("The file type 'csv' is not supported. "
                               "Please use a file of type: xlsx, xlsm.")
    assert info.value.debug_info["component"] == "Sheet"


def test_merge_by_coordinates_keeps_the_callers_objects_and_its_combiner():
    from vorn_tessary.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates

    def el(text, structure, **md):
        return Element(text=text, structure=structure,
                       metadata=dict(source="a.pdf", source_type="pdf", loaded_datetime="x", **md))

    text = el("cell", "uncategorized", page_number=1, coordinates=[110, 150, 140, 110],
              font_size=9)
    other = el("outside", "uncategorized", page_number=1, coordinates=[400, 450, 440, 410])
    table = el("| a |", "table", page_number=1, coordinates=[100, 200, 200, 100])
    empty_table = el("| b |", "table", page_number=2, coordinates=[0, 10, 10, 0])
    new = [table, empty_table]
    merged = merge_loaded_elements_by_coordinates(new, [text, other],
                                                  original_source="ignored")
    assert merged == [table, other] and merged[0] is table
    assert table.metadata.font_size == 9
    seen = []

    def combine(element, duplicates):
        seen.append([d.text for d in duplicates])
        return el("replaced", "table", page_number=1, coordinates=[100, 200, 200, 100])

    new = [el("| a |", "table", page_number=1, coordinates=[100, 200, 200, 100])]
    merged = merge_loaded_elements_by_coordinates(new, [text], merge_element_with_duplicates=combine)
    assert seen == [["cell"]] and new[0].text == "replaced" and merged == [new[0]]


def test_values_of_the_wrong_type_are_named_with_what_was_expected():
    from vorn_tessary.loader.pdf.pdf_loader_utils import (
        bbox_to_coordinates, calculate_object_intersection_over_box_area,
        merge_loaded_elements_by_coordinates)

    with pytest.raises(TypeError, match=r"^bbox must hold numbers, got 'a' of type str "
                                        r"at index 1 of \[0, 'a', 2, 3\]$"):
        bbox_to_coordinates([0, "a", 2, 3])
    with pytest.raises(TypeError, match=r"^box_coordinates must hold numbers, got None of type "
                                        r"NoneType at index 3"):
        calculate_object_intersection_over_box_area([0, 10, 10, 0], [0, 10, 10, None])
    assert bbox_to_coordinates([0.5, True, 2.5, 3]) == [0, 2, 3, 1]

    md = dict(source="a.pdf", source_type="pdf", loaded_datetime="x", page_number=1)
    text = Element(text="cell", structure="uncategorized",
                   metadata=dict(md, coordinates=[110, 150, 140, 110]))
    table = Element(text="| a |", structure="table", metadata=dict(md, coordinates=[100, 200, 200, 100]))
    with pytest.raises(TypeError, match=r"^merge_element_with_duplicates must return an Element, "
                                        r"got \{'text': 'x'\} of type dict$"):
        merge_loaded_elements_by_coordinates([table], [text],
                                             merge_element_with_duplicates=lambda e, d: {"text": "x"})


def test_font_names_that_are_not_utf8_arrive_as_mupdfs_python_binding_gives_them():
    # GBK bytes, UTF-8 bytes and escapes in the names: text, never a
    # UnicodeDecodeError at the boundary.
    fitz = pytest.importorskip("fitz")
    path = os.path.join(PDF, "font_names.pdf")
    doc = fitz.open(path)
    want = [s["font"] for b in doc[0].get_text("dict")["blocks"]
            for line in b["lines"] for s in line["spans"]]
    assert [e["metadata"]["font_family"] for e in MuPDFSpanLoader().load(path)] == want
    assert MuPDFLoader().load(path)[0]["metadata"]["font_family"] == want[2]
