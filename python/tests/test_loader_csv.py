"""The delimited-text loader at the Python boundary: its module paths,
keyword options and the error a bad file raises."""
import os

import pytest

from vorn_tessary.exceptions import InvalidFileError
from vorn_tessary.loader.csv import PandasLoader
from vorn_tessary.loader.csv.pandas_loader import CSV_VARIANTS

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "csv", "fixtures")


def test_module_constants_and_keyword_options():
    assert CSV_VARIANTS == ["csv", "tsv", "psv", "ssv"]
    [element] = PandasLoader().load(os.path.join(FIXTURES, "short_rows.csv"), None, sep=",", header=0)
    assert element["structure"] == "table"
    assert list(element["metadata"]) == ["source", "source_type", "loaded_datetime", "raw_table"]
    # A cell a short record lacks arrives as None, as pandas gives it.
    assert element["metadata"]["raw_table"] == [["a", "b", "c"], ["1", "2", None], ["3", None, None]]


def test_unreadable_file_raises_invalid_file_error_with_cause():
    with pytest.raises(InvalidFileError) as info:
        PandasLoader().load(os.path.join(FIXTURES, "bad_utf8.csv"))
    assert info.value.debug_info["component"] == "PandasLoader"
    assert info.value.debug_info["error_type"] == "UnicodeDecodeError"
    assert info.value.debug_info["original_message"] == (
        "'utf-8' codec can't decode byte 0xff in position 4: invalid start byte")
