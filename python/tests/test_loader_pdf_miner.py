"""The pdfminer-style PDF loaders at the Python boundary."""
import logging
import os
import sys

import pytest

from vorn_tessary.exceptions import InvalidFileError, UnsupportedFileExtensionError
from vorn_tessary.loader import BaseLoader
from vorn_tessary.loader.pdf import PDFMinerLoader, PDFMinerWordLoader

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pdfminer")


@pytest.mark.parametrize("cls", [PDFMinerLoader, PDFMinerWordLoader])
def test_loader_takes_keywords_and_returns_plain_elements(cls):
    loader = cls()
    assert isinstance(loader, BaseLoader)
    assert sys.modules[cls.__module__].__dict__[cls.__name__] is cls  # the loader's own module
    elements = loader.load(source=os.path.join(FIXTURES, "subset_truetype.pdf"),
                           loaded_elements=[{"text": "x"}], original_source="doc.pdf")
    first = elements[0]
    assert type(first["metadata"]["font_size"]) is int
    assert first["metadata"]["source"] == "doc.pdf"
    assert first["metadata"]["sorted_element_format"][0] == [12, "AAAAAA+DejaVuSans"]


@pytest.mark.parametrize("cls", [PDFMinerLoader, PDFMinerWordLoader])
def test_unreadable_pdf_warns_on_the_loaders_logger(cls, caplog):
    with caplog.at_level(logging.WARNING):
        with pytest.raises(InvalidFileError):
            cls().load(os.path.join(FIXTURES, "corrupted.pdf"))
    assert [(r.name, r.msg) for r in caplog.records] == [(cls.__name__, "Failed to read %s: %s: %s")]
    with pytest.raises(UnsupportedFileExtensionError):
        cls().load(os.path.join(FIXTURES, "make_fixtures.py"))


@pytest.mark.parametrize("cls", [PDFMinerLoader, PDFMinerWordLoader])
def test_font_name_not_utf8_and_undecodable_image_read_as_pdfminer(cls):
    # A GBK font name reaches Python as pdfminer's repr of its bytes; the
    # page's JPX image, which no decoder reads, is never needed.
    elements = cls().load(os.path.join(FIXTURES, "reading_cases.pdf"))
    families = {e["metadata"]["font_family"] for e in elements}
    assert "b'ABCDEF+\\xcb\\xce\\xcc\\xe5'" in families
    assert {"STSong-Light", "HeiseiMin-W3"} <= families
