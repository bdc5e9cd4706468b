"""A caller's Python callable handed to native work is called with the
interpreter lock taken, from whichever thread the work runs on, and what it
raises reaches the caller as that very error (a loader's own failures
wrapped as its others are)."""
import os
import pathlib

import pytest

from vorn_tessary.exceptions import UnexpectedError
from vorn_tessary.loader.pdf import MuPDFLoader
from vorn_tessary.loader.pdf.pdf_loader_utils import merge_loaded_elements_by_coordinates
from vorn_tessary.model import Element
from vorn_tessary.parser.id_regulation import parser_utils

PDF = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "pdf"


class Refused(Exception):
    pass


def refuse(*_):
    raise Refused("the caller's own reason")


def _cell_and_table():
    md = dict(source="a.pdf", source_type="pdf", loaded_datetime="x", page_number=1)
    text = Element(text="cell", structure="uncategorized", metadata=dict(md, coordinates=[110, 150, 140, 110]))
    table = Element(text="| a |", structure="table", metadata=dict(md, coordinates=[100, 200, 200, 100]))
    return [table], [text]


CALLS = {
    "marker reader": lambda fn: parser_utils.find_longest_marker_run(["a.", "b."], fn),
    "merge combiner": lambda fn: merge_loaded_elements_by_coordinates(
        *_cell_and_table(), merge_element_with_duplicates=fn),
}


@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_what_the_callable_raises_reaches_the_caller_unchanged(call):
    with pytest.raises(Refused, match="^the caller's own reason$"):
        call(refuse)


def test_a_sort_callable_that_raises_fails_the_load_with_its_message():
    # The pages are read with the lock given up; each sort takes it.
    with pytest.raises(UnexpectedError) as info:
        MuPDFLoader().load(os.path.join(PDF, "forty_pages.pdf"), sort_elements=refuse)
    assert info.value.debug_info["original_message"] == "the caller's own reason"
