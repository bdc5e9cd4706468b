#!/usr/bin/env python3
"""Pins which lines the PDF structure rules take for page furniture on the
PDFs the pdfminer-style loaders are compared on, plus the report here.

    $(scripts/test-venv) testdata/parser/make_goldens.py
        rewrites testdata/parser/furniture_goldens.json: per PDF, the texts
        that became header, footer and footnote when the paragraph elements
        pdfminer.six 20260107 gives (testdata/pdfminer/oracle.py) go through the
        plain-Python rules of pdf_rules.py. Printed as well, to be read by
        eye: only running lines may ever be taken.
"""
import json
import os
import sys

from pdfminer.high_level import extract_pages

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "testdata", "pdfminer"))
sys.path.insert(0, HERE)
import oracle  # noqa: E402
import pdf_rules  # noqa: E402

PDFS = ["testdata/pdfminer/paragraphs.pdf", "testdata/pdfminer/subset_truetype.pdf",
        "testdata/pdfminer/font_cases.pdf", "testdata/pdfminer/rotated_pages.pdf",
        "testdata/pdf/two_columns.pdf", "testdata/pdf/links.pdf",
        "testdata/parser/structured_report.pdf"]
META = {"source": "x.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
KINDS = ("header", "footer", "footnote")


def furniture(path):
    elements = []
    for e in oracle.paragraph_elements(list(extract_pages(path))):
        md = dict(META, **{k: v for k, v in e.items() if k != "text"})
        elements.append({"text": e["text"], "structure": "uncategorized", "metadata": md})
    parsed = pdf_rules.parse_pdf(elements)
    return {kind: [e["text"] for e in parsed if e["structure"] == kind] for kind in KINDS}


def main():
    goldens = {}
    for rel in PDFS:
        goldens[rel] = furniture(os.path.join(ROOT, rel))
        print(rel, json.dumps(goldens[rel], indent=1))
    with open(os.path.join(HERE, "furniture_goldens.json"), "w") as f:
        json.dump(goldens, f, indent=1, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    main()
