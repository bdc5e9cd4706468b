"""Page furniture on real PDFs: the PDF structure parser, over what the
pdfminer-style loader reads, takes the lines pinned in
testdata/parser/furniture_goldens.json as header, footer and footnote and
nothing else (made by testdata/parser/make_goldens.py)."""
import json
import os

import pytest

from vorn_tessary.loader.pdf import PDFMinerLoader
from vorn_tessary.parser.document import PDFParser

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(ROOT, "testdata", "parser", "furniture_goldens.json")) as f:
    GOLDENS = json.load(f)


@pytest.mark.parametrize("path", sorted(GOLDENS))
def test_furniture_matches_the_goldens(path):
    parsed = PDFParser().parse(PDFMinerLoader().load(os.path.join(ROOT, path)))
    got = {kind: [e["text"] for e in parsed if e["structure"] == kind] for kind in GOLDENS[path]}
    assert got == GOLDENS[path]
