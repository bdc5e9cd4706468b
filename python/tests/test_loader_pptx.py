"""The presentation loader at the Python boundary: its module paths, its
constructor option and the errors an unreadable or unknown file raises."""
import os

import pytest

from vorn_tessary.exceptions import InvalidFileError, UnsupportedFileExtensionError
from vorn_tessary.loader.pptx import PPTXObjectModelLoader
from vorn_tessary.loader.pptx.pptx_object_model_loader import UNTITLED_CHART

HERE = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pptx")


def test_hidden_slides_option_and_elements():
    assert UNTITLED_CHART == "Untitled Chart"
    assert PPTXObjectModelLoader().include_hidden_slides is False
    loader = PPTXObjectModelLoader(include_hidden_slides=True)
    assert loader.include_hidden_slides is True
    elements = loader.load(os.path.join(HERE, "deck.pptx"), None, original_source="deck")
    assert sorted({e["metadata"]["slide_number"] for e in elements}) == [1, 2, 3, 4]
    first = elements[0]
    assert list(first) == ["text", "structure", "metadata"]
    assert list(first["metadata"]) == ["source", "source_type", "loaded_datetime", "slide_number", "placeholder"]
    assert first["metadata"]["source"] == "deck"
    table = next(e for e in elements if e["structure"] == "table")
    assert table["metadata"]["raw_table"][2] == ["007", "1234567.5", ""]


def test_unreadable_and_unknown_files():
    with pytest.raises(InvalidFileError) as info:
        PPTXObjectModelLoader().load(os.path.join(HERE, "bad", "not_zip.pptx"))
    assert info.value.debug_info["component"] == "PPTXObjectModelLoader"
    with pytest.raises(UnsupportedFileExtensionError):
        PPTXObjectModelLoader().load(os.path.join(HERE, "deck.ppt"))
