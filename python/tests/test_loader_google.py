"""The Google Docs loader at the Python boundary: the package and its module
settings, element dictionaries from a committed document, the download
warning in Python's logging and the errors' classes."""
import logging
import pathlib

import pytest

import vorn_tessary.loader.google as loader_google
from vorn_tessary.exceptions import InvalidFileError, UnexpectedError, UnsupportedFileExtensionError
from vorn_tessary.loader.google import GoogleDocsJSONLoader
from vorn_tessary.loader.google import google_docs_json_loader as module

FIXTURE = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "google_docs" / "tabs_lists_tables.json"
LOGGER = "vorn_tessary.loader.google.google_docs_json_loader"


def test_package_and_module_settings():
    assert loader_google.__all__ == ["GoogleDocsJSONLoader"]
    assert module.logger is logging.getLogger(LOGGER)
    assert (module._REQUEST_TIMEOUT_SECONDS, module._DEFAULT_NAMED_STYLE, module._PLACEHOLDER_EQUATION) == (
        30, "NORMAL_TEXT", "[EQUATION]")
    assert module._SHEETS_CHART_BASE_URL.endswith("/spreadsheets/d/{spreadsheet_id}")
    assert module._UNORDERED_GLYPH_TYPES == frozenset({"", "GLYPH_TYPE_UNSPECIFIED", "NONE"})


def test_committed_document_loads_as_element_dictionaries(caplog):
    caplog.set_level(logging.WARNING)
    earlier = [{"text": "earlier", "structure": "uncategorized",
                "metadata": {"source": "x", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00"}}]
    out = GoogleDocsJSONLoader().load(str(FIXTURE), loaded_elements=earlier, original_source="drive://doc")
    assert out[0] == earlier[0]
    assert [(e["text"], e["structure"]) for e in out[1:]] == [
        ("1. From the header", "header"),
        ("Title", "uncategorized"),
        ("2. First", "uncategorized"),
        ("  1. Nested", "uncategorized"),
        ("3. Second", "uncategorized"),
        ("See [the site](https://example.test/)[^1: A note.].", "uncategorized"),
        ("[Sales](https://docs.google.com/spreadsheets/d/S9)", "uncategorized"),
        ("|    | Name   |   Qty |\n|---:|:-------|------:|\n|  0 | Bolts  |   007 |", "table"),
        ("1. Again", "uncategorized"),
        ("Last", "uncategorized"),
    ]
    title = out[2]["metadata"]
    assert list(title) == ["source", "source_type", "loaded_datetime", "document_title", "document_id", "tab_title",
                           "named_style_type", "heading_id"]
    assert (title["source"], title["source_type"], title["tab_title"]) == ("drive://doc", "google_docs", "One")
    assert out[6]["metadata"]["links"] == ["https://example.test/"]
    assert out[8]["metadata"]["raw_table"] == [["Name", "Qty"], ["Bolts", "007"]]
    assert out[2]["metadata"]["heading_id"] == "h.1" and out[3]["metadata"]["list_nesting_level"] == 0
    assert "tab_title" not in out[10]["metadata"] and out[9]["metadata"]["tab_title"] == "Child"
    # The image on this machine's address is refused by the URL guard and skipped.
    assert [(r.name, r.levelname, r.getMessage().split(" \u2014 ")[0]) for r in caplog.records] == [
        (LOGGER, "WARNING", "Skipping image img: request failed")]


def test_errors_arrive_as_their_classes(tmp_path):
    with pytest.raises(UnsupportedFileExtensionError) as info:
        GoogleDocsJSONLoader().load(str(tmp_path / "doc.json.txt"))
    assert str(info.value) == "The file type 'txt' is not supported. Please use a file of type: json."
    deep = tmp_path / "deep.json"
    deep.write_text('{"body": ' + "[" * 1001 + "]" * 1001 + "}")
    with pytest.raises(InvalidFileError, match="more than 1000 levels deep") as info:
        GoogleDocsJSONLoader().load(str(deep))
    assert isinstance(info.value.__cause__, RecursionError)
    rich = tmp_path / "rich.json"
    rich.write_text('{"body": {"content": [{"paragraph": {"elements": [{"richLink": {}}]}}]}}')
    with pytest.raises(UnexpectedError) as info:
        GoogleDocsJSONLoader().load(str(rich))
    assert isinstance(info.value.__cause__, KeyError)
