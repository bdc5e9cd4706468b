"""The workbook loader at the Python boundary: its module paths and the
error an unreadable workbook raises."""
import os

import pytest

from vorn_tessary.exceptions import InvalidFileError
from vorn_tessary.loader.xlsx import XLSXWorkbookLoader
from vorn_tessary.loader.xlsx.xlsx_workbook_loader import XLSX_VARIANTS

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "xlsx", "fixtures")


def test_module_constants_and_elements():
    assert XLSX_VARIANTS == ["xlsx", "xlsm"]
    elements = XLSXWorkbookLoader().load(os.path.join(FIXTURES, "chart_sheet.xlsx"), None,
                                         original_source="book.xlsx")
    # The chart sheet (third) gives no element; the empty sheet gives one.
    assert [(e["metadata"]["sheet_name"], e["metadata"]["page_number"]) for e in elements] == [
        ("Numbers", 1), ("Second", 2)]
    assert elements[0]["metadata"]["source"] == "book.xlsx"
    assert elements[0]["metadata"]["raw_table"] == [["", ""], ["", "1"]]


@pytest.mark.parametrize("name, error_type", [("not_a_zip.xlsx", "RuntimeError"),
                                               ("bad_shared_index.xlsx", "RuntimeError")])
def test_unreadable_workbook_raises_invalid_file_error(name, error_type):
    with pytest.raises(InvalidFileError) as info:
        XLSXWorkbookLoader().load(os.path.join(FIXTURES, name))
    assert info.value.debug_info["component"] == "XLSXWorkbookLoader"
    assert info.value.debug_info["error_type"] == error_type


def test_sheet_cell_cap_is_a_setting():
    from vorn_tessary.loader.xlsx.xlsx_workbook_loader import max_sheet_cells, set_max_sheet_cells
    before = max_sheet_cells()
    assert before == 5_000_000
    set_max_sheet_cells(20)  # the Data sheet has 8 rows of 10 columns
    try:
        with pytest.raises(InvalidFileError, match=r"past the limit of 20 cells .*\(setting set_max_sheet_cells\)"):
            XLSXWorkbookLoader().load(os.path.join(FIXTURES, "sheets.xlsx"))
    finally:
        set_max_sheet_cells(before)
    assert XLSXWorkbookLoader().load(os.path.join(FIXTURES, "sheets.xlsx"))
