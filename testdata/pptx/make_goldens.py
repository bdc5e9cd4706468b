#!/usr/bin/env python3
"""Writes goldens/<fixture>.json: the elements the PPTX loader must give for
each fixture, made by running the loader's steps over python-pptx 1.0.2
(the test environment):

    $(scripts/test-venv) testdata/pptx/make_goldens.py

Each golden holds "default" (hidden slides skipped) and "hidden" (hidden
slides included). Markdown tables are rendered by Debian's pandas 1.5.3
under /usr/bin/python3 (as the DOCX goldens render them: to_markdown's
alignment, each cell its own text, "|" in a cell written "\\|"). "loaded_datetime" is left out (the time of the load),
and each picture's media id, made fresh by every load, is written "MEDIA".
"""
import base64
import importlib.util
import json
import os
import re
import subprocess
import sys

from pptx import Presentation
from pptx.shapes.picture import Picture

HERE = os.path.dirname(os.path.abspath(__file__))


def _docx_goldens():
    """The DOCX goldens' Markdown renderer (RENDER) and grid trim (trim)."""
    path = os.path.join(HERE, "..", "docx", "make_goldens.py")
    spec = importlib.util.spec_from_file_location("docx_make_goldens", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


_DOCX = _docx_goldens()
RENDER, trim = _DOCX.RENDER, _DOCX.trim
FIXTURES = ["deck.pptx", "charts.pptx"]
MEDIA_ID = "MEDIA"
UNTITLED_CHART = "Untitled Chart"


class DeferredMarkdown:
    """Grids to render later, all at once: each call answers a token that
    render() replaces with the grid's Markdown."""

    def __init__(self):
        self.grids = []

    def __call__(self, grid):
        self.grids.append(grid)
        return f"\0{len(self.grids) - 1}\0"

    @staticmethod
    def render(text, rendered):
        return re.sub("\0([0-9]+)\0", lambda m: rendered[int(m.group(1))], text)


# Renders a grid as Markdown; a benchmark sets it to pandas in-process.
MARKDOWN = DeferredMarkdown()


def link(content, address):
    return "[" + content + "](" + address + ")"


def text_element(shape, md):
    lines, links = [], []
    for p in shape.text_frame.paragraphs:
        if not p.text.strip():
            continue
        pieces = []
        for r in p.runs:
            address = None
            try:
                address = r.hyperlink.address
            except Exception:
                pass
            if address:
                pieces.append(link(r.text, address))
                links.append(address)
            else:
                pieces.append(r.text)
        lines.append("".join(pieces))
    md = dict(md)
    if links:
        md["links"] = links
    if getattr(shape, "is_placeholder", False):
        fmt = shape.placeholder_format
        if fmt is not None and fmt.type is not None:
            md["placeholder"] = str(fmt.type).split(" ")[0]
    return [{"text": "\n".join(lines), "structure": "uncategorized", "metadata": md}]


def image_elements(shape, md):
    try:
        blob = shape.image.blob
    except ValueError:
        return []
    media = {"media_id": MEDIA_ID, "media_type": "image",
             "media_content": base64.b64encode(blob).decode(), "media_content_type": "base64"}
    md = dict(md, media=[media])
    ref = "[" + MEDIA_ID + "]"
    out = []
    action = getattr(shape, "click_action", None)
    if action is not None and action.hyperlink is not None and action.hyperlink.address:
        out.append({"text": link(ref, action.hyperlink.address), "structure": "paragraph", "metadata": md})
    out.append({"text": ref, "structure": "image", "metadata": md})
    return out


def table_element(table, md):
    rows, cols = len(table.rows), len(table.columns)
    grid = [["" for _ in range(cols)] for _ in range(rows)]
    for r in range(rows):
        for c in range(cols):
            cell = table.cell(r, c)
            if cell.is_merge_origin or not cell.is_spanned:
                text = cell.text.strip()
                for rr in range(r, r + cell.span_height):
                    for cc in range(c, c + cell.span_width):
                        grid[rr][cc] = text
    grid = trim(grid)
    return [{"text": MARKDOWN(grid), "structure": "table", "metadata": dict(md, raw_table=grid)}]


def chart_title(chart):
    if chart.has_title:
        t = chart.chart_title.text_frame.text.strip()
        return t if t else UNTITLED_CHART
    return UNTITLED_CHART


def chart_element(chart, md):
    try:
        title = chart_title(chart)
        kind = str(chart.chart_type).split(".")[-1].split(" ")[0]
        if chart.plots and chart.plots[0].categories:
            plot = chart.plots[0]
            cats = [c.label for c in plot.categories]
            series = [(s.name if s.name else f"Series {i}", list(s.values)) for i, s in enumerate(plot.series)]
            raw = [["Category"] + [n for n, _ in series]]
            for i, label in enumerate(cats):
                raw.append([label] + ["" if len(v) <= i or v[i] is None else str(v[i]) for _, v in series])
            text = "[Chart: " + title + "]\n" + MARKDOWN(raw) + "\n\nType: " + kind
            return [{"text": text, "structure": "paragraph",
                     "metadata": dict(md, chart_type=kind, raw_chart_table=raw)}]
        text = "[Chart: " + title + "]\nType: " + kind + "\n(No data or empty plot)"
        return [{"text": text, "structure": "paragraph", "metadata": dict(md, chart_type=kind, raw_chart_table=[])}]
    except Exception:
        return [{"text": "[Unsupported Chart: " + chart_title(chart) + "]", "structure": "paragraph", "metadata": md}]


def shape_elements(shape, md):
    if hasattr(shape, "text_frame") and shape.has_text_frame and shape.text.strip():
        return text_element(shape, md)
    if isinstance(shape, Picture):
        return image_elements(shape, md)
    if getattr(shape, "has_table", False):
        return table_element(shape.table, md)
    if getattr(shape, "has_chart", False):
        return chart_element(shape.chart, md)
    return []


def load(path, include_hidden=False):
    """The loader's elements for the file at `path`, its name as source."""
    name = os.path.basename(path)
    with open(path, "rb") as f:
        prs = Presentation(f)
    out = []
    for i, slide in enumerate(prs.slides):
        if not include_hidden and slide.element.get("show") == "0":
            continue
        md = {"source": name, "source_type": "pptx", "slide_number": i + 1}
        for shape in slide.shapes:
            out.extend(shape_elements(shape, md))
    return out


def main():
    goldens = {name: {"default": load(os.path.join(HERE, name), False),
                      "hidden": load(os.path.join(HERE, name), True)} for name in FIXTURES}
    rendered = json.loads(subprocess.run(["/usr/bin/python3", "-c", RENDER], input=json.dumps(MARKDOWN.grids),
                                         capture_output=True, text=True, check=True).stdout)
    os.makedirs(os.path.join(HERE, "goldens"), exist_ok=True)
    for name, runs in goldens.items():
        for elements in runs.values():
            for e in elements:
                e["text"] = MARKDOWN.render(e["text"], rendered)
        with open(os.path.join(HERE, "goldens", name + ".json"), "w") as f:
            json.dump(runs, f, indent=1, ensure_ascii=False)
            f.write("\n")


if __name__ == "__main__":
    sys.exit(main())
