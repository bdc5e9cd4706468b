#!/usr/bin/env python3
"""The table loaders' rules run over pdfplumber and tabula-py (the test venv).

    py=$(scripts/test-venv)
    $py testdata/pdftables/oracle.py goldens
        rewrites testdata/pdftables/goldens/*.json from the fixtures here;
    PYTHONPATH=build/python $py testdata/pdftables/oracle.py compare DIR...
        loads every PDF under the folders with our PDFPlumberLoader and
        TabulaLoader and with these rules, and prints the share of tables
        that agree (page, coordinates, grid cell for cell); "compare --only
        pdfplumber DIR..." (or tabula) runs one of the two.

A golden holds, per page: the page size; "lines", the tables pdfplumber
finds with both strategies "lines" once every rectangle of at least 1 x 1
point is taken out (box, cell boxes, extracted grid); "default", the tables
it finds on the whole page with its default settings (box, cell boxes, the
grid's null pattern); and "tabula", the table records of tabula-py's
read_pdf for the page (method, box, cell texts). "plumber_loader" and
"tabula_loader" are the elements the loaders must make (coordinates, page,
grid).
"""
import glob
import json
import os
import sys

import pdfplumber
from pdfplumber.utils.exceptions import PdfminerException

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = ["ruled_merged.pdf", "borderless.pdf", "page_break.pdf", "rotated.pdf",
            "thin_rules.pdf", "tiny_rects.pdf", "edge_cases.pdf", "clipped.pdf",
            "link_borders.pdf", "glyph_metrics.pdf", "space_widths.pdf", "glyph_names.pdf",
            "truetype_spaces.pdf", "page_turns.pdf", "rule_rows.pdf", "stroked_tiles.pdf"]
LINES = {"vertical_strategy": "lines", "horizontal_strategy": "lines"}


def keep(obj):
    if obj["object_type"] == "rect":
        return obj["width"] < 1 or obj["height"] < 1
    return True


def trim(grid):
    """Each row cut after its last non-blank cell, blank rows dropped, the
    rest padded to the widest."""
    rows = []
    for row in grid:
        last = -1
        for i, cell in enumerate(row):
            if cell.strip():
                last = i
        if last >= 0:
            rows.append(list(row[:last + 1]))
    width = max((len(r) for r in rows), default=0)
    return [r + [""] * (width - len(r)) for r in rows]


def coordinates(x0, top, x1, bottom):
    return [round(x0), round(x1), round(bottom), round(top)]


def tabula_tables(path, page_number):
    import tabula
    return tabula.read_pdf(path, pages=page_number, output_format="json",
                           multiple_tables=True, silent=True)


def tabula_grid(record):
    # Empty cells stay in place in every table, stream ones included.
    return trim([[cell["text"] for cell in row] for row in record["data"]])


def page_golden(path, page, with_tabula):
    fp = page.filter(keep)
    lines = []
    for table, grid in zip(fp.find_tables(LINES), fp.extract_tables(LINES)):
        lines.append({"bbox": list(table.bbox), "cells": [list(c) for c in table.cells],
                      "grid": grid})
    default = []
    for table, grid in zip(page.find_tables(), page.extract_tables()):
        default.append({"bbox": list(table.bbox), "cells": [list(c) for c in table.cells],
                        "holds_cell": [[cell is not None for cell in row] for row in grid]})
    out = {"width": page.width, "height": page.height, "lines": lines, "default": default}
    if with_tabula:
        out["tabula"] = [{"extraction_method": t["extraction_method"],
                          "box": [t["left"], t["top"], t["right"], t["bottom"]],
                          "data": [[c["text"] for c in row] for row in t["data"]]}
                         for t in tabula_tables(path, page.page_number)]
    return out


def plumber_loader(path):
    """The elements PDFPlumberLoader makes, without the text and base fields."""
    out = []
    with pdfplumber.open(path) as pdf:
        for page in pdf.pages:
            fp = page.filter(keep)
            for table, grid in zip(fp.find_tables(LINES), fp.extract_tables(LINES)):
                grid = trim([[(c or "").replace("\n", " ") for c in row] for row in grid])
                if grid:
                    out.append({"coordinates": coordinates(*table.bbox),
                                "layout_width": round(page.width),
                                "layout_height": round(page.height),
                                "page_number": page.page_number, "raw_table": grid})
    return out


def tabula_loader(path, pages_golden=None):
    out = []
    with pdfplumber.open(path) as pdf:
        count = len(pdf.pages)
    for p in range(1, count + 1):
        records = (pages_golden[p - 1]["tabula"] if pages_golden is not None
                   else [{"box": [t["left"], t["top"], t["right"], t["bottom"]],
                          "data": [[c["text"] for c in row] for row in t["data"]]}
                         for t in tabula_tables(path, p)])
        for t in records:
            grid = trim(t["data"])
            if grid:
                left, top, right, bottom = t["box"]
                out.append({"coordinates": [round(left), round(right), round(bottom), round(top)],
                            "page_number": p, "raw_table": grid})
    return out


def goldens():
    os.makedirs(os.path.join(HERE, "goldens"), exist_ok=True)
    for name in FIXTURES:
        path = os.path.join(HERE, name)
        with pdfplumber.open(path) as pdf:
            pages = [page_golden(path, page, True) for page in pdf.pages]
        golden = {"pages": pages, "plumber_loader": plumber_loader(path),
                  "tabula_loader": tabula_loader(path, pages)}
        with open(os.path.join(HERE, "goldens", name[:-4] + ".json"), "w") as f:
            json.dump(golden, f, indent=1)
            f.write("\n")
        print("wrote", name)


def same(ours, theirs):
    keys = ("coordinates", "page_number", "raw_table")
    return all(ours["metadata"].get(k) == theirs[k] for k in keys)


def compare(folders, only=None):
    from vorn_tessary.loader.pdf import PDFPlumberLoader
    loaders = [("pdfplumber", PDFPlumberLoader(), plumber_loader)]
    try:
        from vorn_tessary.loader.pdf import TabulaLoader
        loaders.append(("tabula", TabulaLoader(), tabula_loader))
    except ImportError:
        pass
    loaders = [entry for entry in loaders if only in (None, entry[0])]
    for label, loader, oracle in loaders:
        total = agree = 0
        for folder in folders:
            for path in sorted(glob.glob(os.path.join(folder, "**", "*.pdf"), recursive=True)):
                try:
                    theirs = oracle(path)
                except PdfminerException:
                    continue
                try:
                    ours = loader.load(path)
                except Exception as e:  # a file we refuse but the oracle reads
                    print(f"{path}: ours failed: {e}")
                    total += len(theirs)
                    continue
                matched = sum(1 for t in theirs if any(same(o, t) for o in ours))
                total += max(len(theirs), len(ours))
                agree += matched
                if matched != len(theirs) or len(ours) != len(theirs):
                    print(f"{label} {path}: {matched} of {len(theirs)} tables agree "
                          f"(ours {len(ours)})")
        share = 100.0 * agree / total if total else 100.0
        print(f"{label}: {agree} of {total} tables agree ({share:.1f}%)")


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "goldens":
        goldens()
    elif len(sys.argv) >= 4 and sys.argv[1] == "compare" and sys.argv[2] == "--only":
        compare(sys.argv[4:], only=sys.argv[3])
    elif len(sys.argv) >= 3 and sys.argv[1] == "compare":
        compare(sys.argv[2:])
    else:
        sys.exit(__doc__)
