"""The JSON loaders at the Python boundary: the package, its constants,
errors and log records, and values only Python holds (big integers, lone
surrogates)."""
import json
import logging

import pytest

import vorn_tessary.loader.json as loader_json
from vorn_tessary.exceptions import InvalidFileError, UnexpectedError, UnsupportedFileExtensionError
from vorn_tessary.loader.json import (JSONElementsLoader, KelvoCrawlJSONLoader, KelvoCrawlScrapeJSONLoader,
                                      KelvoSearchJSONLoader)
from vorn_tessary.loader.json.json_elements_loader import JSON
from vorn_tessary.loader.json.kelvo_crawl_scrape_json_loader import KELVO_CRAWL_SCRAPE_RESULT_KEY
from vorn_tessary.utils.file_utils import save_to_json

MD = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}


def test_package_exports_the_four_loaders_in_order():
    assert loader_json.__all__ == ["JSONElementsLoader", "KelvoCrawlJSONLoader", "KelvoCrawlScrapeJSONLoader",
                                   "KelvoSearchJSONLoader"]
    assert (JSON, KELVO_CRAWL_SCRAPE_RESULT_KEY) == ("json", "kelvo_crawl_scrape_result")
    search = KelvoSearchJSONLoader(include_markdown=False)
    assert (search.include_json, search.include_markdown) == (True, False)


def test_saved_elements_load_back_with_python_values(tmp_path):
    big = 10 ** 400
    elements = [{"text": "x\ud800", "structure": "paragraph",
                 "metadata": dict(MD, big=big, ratio=1e16, nan=float("nan"), file_id="A1",
                                  chunk_id="A1-1", next_chunk="A10-1")}]
    path = save_to_json(elements, str(tmp_path), "doc")
    out = JSONElementsLoader().load(path, loaded_elements=[{"ignored": True}], other_option=1)
    md = out[0]["metadata"]
    assert out[0]["text"] == "x\ud800" and md["big"] == big and md["ratio"] == 1e16 and md["nan"] != md["nan"]
    moved = JSONElementsLoader().load(path, file_id="B7")[0]["metadata"]
    assert (moved["file_id"], moved["chunk_id"], moved["next_chunk"]) == ("B7", "B7-1", "A10-1")


@pytest.mark.parametrize("item, want", [
    # The written form is read straight from the file's text.
    ({"text": "a", "structure": "title", "metadata": dict(MD, box=[1, 2.5], n=None)},
     {"text": "a", "structure": "title", "metadata": dict(MD, box=[1, 2.5], n=None)}),
    # Any other form comes back as the written form.
    ({"text": "a", "metadata": dict(MD)}, {"text": "a", "structure": "uncategorized", "metadata": MD}),
    ({"metadata": dict(MD), "structure": "title", "text": "a"},
     {"text": "a", "structure": "title", "metadata": MD}),
    ({"text": "a", "structure": "title", "metadata": {"page": 1, **MD}},
     {"text": "a", "structure": "title", "metadata": {**MD, "page": 1}}),
    ({"text": "a", "structure": "title", "metadata": MD, "extra": 1},
     {"text": "a", "structure": "title", "metadata": MD}),
], ids=["written", "no-structure", "key-order", "metadata-order", "extra-key"])
def test_saved_lists_come_back_in_the_written_form(tmp_path, item, want):
    path = tmp_path / "doc.json"
    path.write_text(json.dumps([item, item]))
    out = JSONElementsLoader().load(str(path))
    assert out == [want, want]
    assert [list(e) for e in out] == [["text", "structure", "metadata"]] * 2
    assert [list(e["metadata"]) for e in out] == [list(want["metadata"])] * 2


WRITTEN = '[{"text": "a", "structure": "title", "metadata": {"source": "a.pdf", "source_type": "pdf", ' \
          '"loaded_datetime": "t", %s}}]'


def nesting(value):
    """How many lists are nested in `value`, counted without recursion."""
    depth = 0
    while isinstance(value, list):
        depth, value = depth + 1, value[0] if value else None
    return depth


@pytest.mark.parametrize("members", [
    '"k": 1, "k": [2]',                 # the last value where the first stood, as json reads it
    '"k": 1, "source": "b.pdf"',        # a field named again with text: that text
    '"deep": ' + "[" * 997 + "]" * 997,  # 1,000 levels with the list, element and metadata
], ids=["repeated-key", "repeated-field", "deepest"])
def test_a_written_file_reads_as_pythons_json_reads_it(tmp_path, members):
    path = tmp_path / "doc.json"
    path.write_text(WRITTEN % members)
    out = JSONElementsLoader().load(str(path))
    want = json.loads(WRITTEN % members.replace("[" * 997 + "]" * 997, "[]"))
    if "deep" in members:
        assert nesting(out[0]["metadata"].pop("deep")) == 997 and want[0]["metadata"].pop("deep") == []
    assert out == want and list(out[0]["metadata"]) == list(want[0]["metadata"])


@pytest.mark.parametrize("members, error", [
    ('"source": 5', UnexpectedError),  # a field named again with no text fails validation
    ('"deep": ' + "[" * 998 + "]" * 998, InvalidFileError),  # one level too deep
], ids=["repeated-field", "too-deep"])
def test_a_written_file_the_records_refuse_is_refused(tmp_path, members, error):
    path = tmp_path / "doc.json"
    path.write_text(WRITTEN % members)
    with pytest.raises(error):
        JSONElementsLoader().load(str(path))


def test_errors_arrive_as_their_classes(tmp_path, caplog):
    (tmp_path / "obj.json").write_text("{}")
    with pytest.raises(InvalidFileError, match="'obj.json' does not hold a list of elements"):
        JSONElementsLoader().load(str(tmp_path / "obj.json"))
    with pytest.raises(UnsupportedFileExtensionError):
        KelvoCrawlJSONLoader().load(str(tmp_path / "x.csv"))
    (tmp_path / "deep.json").write_text('{"data": [{"v": ' + "[" * 100000 + "]" * 100000 + "}]}")
    caplog.set_level(logging.WARNING)
    with pytest.raises(InvalidFileError, match="more than 1000 levels deep") as info:
        KelvoCrawlJSONLoader().load(str(tmp_path / "deep.json"))
    assert isinstance(info.value.__cause__, RecursionError)
    assert not caplog.records


def test_payload_values_render_as_python_does(tmp_path, caplog):
    row = {"big": -10 ** 400, "lone": "a\ud800", "nested": ["\ud800", 10 ** 30, True, None]}
    path = tmp_path / "crawl.json"
    path.write_text(json.dumps({"data": [row]}), encoding="utf-8")
    caplog.set_level(logging.INFO)
    out = KelvoCrawlJSONLoader().load(str(path))
    want = [str(row["big"]), row["lone"], json.dumps(row["nested"], ensure_ascii=False)]
    assert out[0]["metadata"]["raw_table"] == [["big", "lone", "nested"], want]
    assert [(r.name, r.levelname, r.getMessage()) for r in caplog.records] == [
        ("KelvoCrawlJSONLoader", "INFO", f"Loading Kelvo Crawl JSON from source: {path}"),
        ("KelvoCrawlJSONLoader", "INFO", f"Loaded 1 elements from source: {path}")]
