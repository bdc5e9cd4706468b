#!/usr/bin/env python3
"""Writes goldens/<fixture>.json: the elements the object-model DOCX loaders
must give for each fixture, made by running their steps over python-docx
1.2.0 (the test environment):

    $(scripts/test-venv) testdata/docx/make_goldens.py

Each golden holds "object_model" (the object-model loader's elements) and
"tables" (the table post-loader's answer without earlier elements).
Markdown tables are rendered by Debian's pandas 1.5.3 under /usr/bin/python3
(testdata/table_render/markdown_oracle.py: to_markdown's alignment, each
cell its own text, "|" in a cell written "\\|").
"loaded_datetime" is left out: it is the time of the load.

Where the steps would end the whole load with an error because python-docx
cannot follow a vertical merge (ValueError from `cells`, where an index
error was expected), the row is read one cell per w:tc, as our loader does.
"""
import json
import os
import subprocess
import sys

import docx
from docx.table import Table, _Cell
from docx.text.paragraph import Paragraph

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = ["report.docx", "notes.docx", "media.docx"]

RENDER = r"""
import json, sys
sys.path.insert(0, %r)
import pandas as pd
from markdown_oracle import to_markdown
json.dump([to_markdown(pd.DataFrame(g)) for g in json.load(sys.stdin)], sys.stdout)
""" % os.path.join(HERE, "..", "table_render")


def trim(table):
    rows = []
    for row in table:
        cells = list(row)
        while cells and not cells[-1].strip():
            cells.pop()
        if cells:
            rows.append(cells)
    width = max((len(r) for r in rows), default=0)
    return [r + [""] * (width - len(r)) for r in rows]


def table_grid(table):
    grid = []
    for row in table.rows:
        try:
            cells = row.cells
        except (IndexError, ValueError):
            cells = [_Cell(tc, row) for tc in row._tr.tc_lst]
        grid.append([c.text.strip() for c in cells])
    return trim(grid)


def paragraph(p, structure):
    style = p.style.name if p.style is not None else None
    return {"text": p.text.rstrip(), "structure": structure, "style_name": style}


def object_model(path):
    d = docx.Document(path)
    out = []
    for section in d.sections:
        for p in section.header.paragraphs:
            out.append(paragraph(p, "header"))
        for item in section.iter_inner_content():
            if isinstance(item, Paragraph):
                e = paragraph(item, "uncategorized")
                if e["text"]:
                    out.append(e)
            elif isinstance(item, Table):
                grid = table_grid(item)
                if grid:
                    out.append({"structure": "table", "raw_table": grid})
        for p in section.footer.paragraphs:
            out.append(paragraph(p, "footer"))
    return out


def main():
    goldens = {name: object_model(os.path.join(HERE, name)) for name in FIXTURES}
    grids = [e["raw_table"] for es in goldens.values() for e in es if e["structure"] == "table"]
    rendered = json.loads(subprocess.run(["/usr/bin/python3", "-c", RENDER], input=json.dumps(grids),
                                         capture_output=True, text=True, check=True).stdout)
    it = iter(rendered)
    os.makedirs(os.path.join(HERE, "goldens"), exist_ok=True)
    for name, elements in goldens.items():
        full = []
        for e in elements:
            md = {"source": name, "source_type": "docx"}
            if e["structure"] == "table":
                md["raw_table"] = e["raw_table"]
                full.append({"text": next(it), "structure": "table", "metadata": md})
            else:
                md["style_name"] = e["style_name"]
                full.append({"text": e["text"], "structure": e["structure"], "metadata": md})
        tables = [e for e in full if e["structure"] == "table" and len(e["metadata"]["raw_table"][0]) > 1]
        with open(os.path.join(HERE, "goldens", name + ".json"), "w") as f:
            json.dump({"object_model": full, "tables": tables}, f, indent=1, ensure_ascii=False)
            f.write("\n")


if __name__ == "__main__":
    sys.exit(main())
