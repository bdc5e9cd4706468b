"""The PDF table loaders at the Python boundary."""
import logging
import os
import sys

import pytest

from vorn_tessary.exceptions import InvalidFileError, UnexpectedError
from vorn_tessary.loader import BaseLoader
from vorn_tessary.loader.pdf import PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader
from vorn_tessary.model import Element

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pdftables")
TABLE_LOADERS = [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader]


def earlier_words():
    metadata = {"source": "x.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                "page_number": 1}
    return [{"text": "t00", "metadata": dict(metadata, coordinates=[75, 90, 92, 84])},
            {"text": "t11", "metadata": dict(metadata, coordinates=[175, 190, 112, 104])}]


@pytest.mark.parametrize("cls", TABLE_LOADERS)
def test_caller_combiner_gets_the_table_and_the_words_it_covers(cls):
    seen = []

    def combine(table, duplicates):
        assert isinstance(table, Element)
        seen.append([d.text for d in duplicates])
        table.metadata.combined = True
        return table

    loader = cls()
    assert isinstance(loader, BaseLoader) and sys.modules[cls.__module__].__dict__[cls.__name__] is cls
    out = loader.load(os.path.join(FIXTURES, "thin_rules.pdf"), earlier_words(),
                      merge_element_with_duplicates=combine, original_source="doc.pdf")
    assert seen[0] == ["t00", "t11"]
    assert out[0]["structure"] == "table" and out[0]["metadata"]["combined"] is True
    assert out[0]["metadata"]["source"] == "doc.pdf"


@pytest.mark.parametrize("cls", TABLE_LOADERS)
def test_failing_combiner_and_unreadable_file(cls, caplog):
    def broken(table, duplicates):
        raise ZeroDivisionError("boom")

    with pytest.raises(UnexpectedError):
        cls().load(os.path.join(FIXTURES, "thin_rules.pdf"), earlier_words(),
                   merge_element_with_duplicates=broken)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        with pytest.raises(InvalidFileError):
            cls().load(os.path.join(FIXTURES, "corrupted.pdf"))
    # The text-injecting loader reads the words first: its word loader reports.
    reporter = "PDFMinerWordLoader" if cls is TextInjectPDFPlumberLoader else cls.__name__
    assert [(r.name, r.msg) for r in caplog.records] == [(reporter, "Failed to read %s: %s: %s")]
