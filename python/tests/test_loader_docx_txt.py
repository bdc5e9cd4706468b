"""The DOCX and text loaders at the Python boundary."""
import logging
import os

import pytest

from vorn_tessary.exceptions import InvalidFileError, UnexpectedError
from vorn_tessary.loader import PipelineLoader
from vorn_tessary.loader.docx import DOCXObjectModelLoader, DOCXObjectModelTableLoader, DOCXTextTreeLoader
from vorn_tessary.loader.txt import TXTLoader

DOCX = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "docx")


def test_docx_loaders_answer_element_dicts_in_key_order():
    path = os.path.join(DOCX, "report.docx")
    loader = DOCXTextTreeLoader(duplicate_merged_cells=False)
    assert loader.duplicate_merged_cells is False and DOCXTextTreeLoader().duplicate_merged_cells
    elements = loader.load(path, original_source="r.docx")
    assert [list(e) for e in elements[:1]] == [["text", "structure", "metadata"]]
    body = next(e for e in elements if e["structure"] == "uncategorized")
    assert list(body["metadata"]) == ["source", "source_type", "loaded_datetime", "style_name"]
    assert body["metadata"]["source"] == "r.docx" and body["metadata"]["style_name"] == "Title"
    om = DOCXObjectModelLoader().load(path)
    assert om[0] == {"text": "Report header", "structure": "header",
                     "metadata": {**om[0]["metadata"], "style_name": "Header"}}
    # The table loader after the text tree, as a pipeline runs them.
    pipeline = PipelineLoader()
    pipeline.add_loader(DOCXTextTreeLoader())
    pipeline.add_loader(DOCXObjectModelTableLoader())
    merged = pipeline.load(path)
    assert len(merged) == len(DOCXTextTreeLoader().load(path))
    assert [e["metadata"]["raw_table"][0] for e in merged if e["structure"] == "table"] == [
        ["Name", "Qty", "Note"], ["padded", "two\nparagraphs"]]


def test_unreadable_docx_is_invalid_file(caplog):
    with caplog.at_level(logging.WARNING), pytest.raises(InvalidFileError) as info:
        DOCXObjectModelLoader().load(os.path.join(DOCX, "bad", "not_zip.docx"))
    assert info.value.code == "VORN-KRV-INVALID-FILE"
    assert [r.msg for r in caplog.records] == ["Failed to read %s: %s"]
    with pytest.raises(UnexpectedError):
        DOCXTextTreeLoader().load(os.path.join(DOCX, "missing.docx"))


def test_txt_loader_lines_and_text_test(tmp_path, caplog):
    path = tmp_path / "a.txt"
    path.write_bytes(b"one\r\ntwo\rthree")
    assert [e["text"] for e in TXTLoader().load(str(path))] == ["one\n", "two\n", "three"]
    assert TXTLoader._TEXT_SAMPLE_SIZE == 8192
    assert TXTLoader().is_text_file(str(path)) is True
    bad = tmp_path / "latin1.txt"
    bad.write_bytes("café".encode("latin-1"))
    with caplog.at_level(logging.INFO):
        assert TXTLoader().is_text_file(str(bad)) is False
    with pytest.raises(InvalidFileError) as info:
        TXTLoader().load(str(bad))
    assert str(info.value) == "The file could not be read as text. Please make sure the file is UTF-8 encoded."
