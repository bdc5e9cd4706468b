#!/usr/bin/python3
"""The cloud layout loaders: ours against the Python road a user would take.

Azure: a 300-page synthetic layout analysis (1,500 paragraphs with word
confidences, 200 tables, 100 figures) served by a loopback fake of the
analyze API, loaded by AzureAIDocumentIntelligenceLoader from Python (the
request, the poll, the result's JSON and the elements all inside the timed
work) against the service's own Python client (azure-ai-documentintelligence
1.0.2, its AnalyzeResult model, polling_interval=0) followed by the same
steps written in Python: the word list and its bisection, paragraphs,
tables rendered by pandas 1.5.3's to_markdown, figures cut with PyMuPDF's
get_pixmap (python3-fitz), the merge by position and the figure order.

OSTRA: a 300-page layout answer (3,000 text entries with word confidences,
300 tables, 300 pictures) given as raw_output to OSTRAVisionOCRLayoutLoader
against a plain-Python port of the same steps (pandas for the tables).

The answers are checked to be equal first (figures by pixel size). Then:
- one core: ours (one thread) against the peer in this process, both pinned
  to one core;
- all cores: 20 documents loaded by 20 caller threads of this process
  (ours) against the peer in one worker process per core.

    PYTHONPATH=build/python /usr/bin/python3 bench/cloud_loaders.py
"""
import base64
import bisect
import concurrent.futures
import http.server
import json
import os
import sys
import tempfile
import threading
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import peer_markdown, require  # noqa: E402

pd = require("pandas", "1.5.3")
require("tabulate", "0.8.9")
fitz = require("fitz")
require("azure.ai.documentintelligence", "1.0.2")
from azure.ai.documentintelligence import DocumentIntelligenceClient  # noqa: E402
from azure.ai.documentintelligence.models import AnalyzeDocumentRequest  # noqa: E402
from azure.core.credentials import AzureKeyCredential  # noqa: E402

from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceLoader, OSTRAVisionOCRLayoutLoader  # noqa: E402

PAGES = 300
LOADED = "2026-01-01 00:00:00"


# ---- input ----------------------------------------------------------------

def box(left, top, right, bottom):
    return [left, top, right, top, right, bottom, left, bottom]


def azure_result():
    """300 pages: five paragraphs each; a 4 x 3 table (its rows also as
    paragraphs inside it) on 200 pages, a figure on the other 100."""
    pages, paragraphs, tables, figures = [], [], [], []
    offset = 0

    def word(page_words, text):
        nonlocal offset
        page_words.append({"content": text, "span": {"offset": offset, "length": len(text)},
                           "confidence": round(0.5 + (offset % 50) / 100, 2)})
        span = {"offset": offset, "length": len(text)}
        offset += len(text) + 1
        return span

    for p in range(1, PAGES + 1):
        page_words = []
        for k in range(5):
            spans = [word(page_words, f"w{p}x{k}x{i}") for i in range(8)]
            paragraphs.append({"content": " ".join(f"w{p}x{k}x{i}" for i in range(8)), "role": "title" if k == 0 else None,
                               "spans": [{"offset": spans[0]["offset"],
                                          "length": spans[-1]["offset"] + spans[-1]["length"] - spans[0]["offset"]}],
                               "boundingRegions": [{"pageNumber": p, "polygon": box(1, 1 + k * 1.1, 7, 1.9 + k * 1.1)}]})
            if paragraphs[-1]["role"] is None:
                del paragraphs[-1]["role"]
        if p <= 200:
            cells = []
            for r in range(4):
                row_spans = []
                for c in range(3):
                    span = word(page_words, f"c{p}r{r}c{c}")
                    row_spans.append(span)
                    cells.append({"rowIndex": r, "columnIndex": c, "content": f"c{p}r{r}c{c}", "spans": [span]})
                paragraphs.append({"content": " ".join(f"c{p}r{r}c{c}" for c in range(3)),
                                   "spans": [{"offset": row_spans[0]["offset"],
                                              "length": row_spans[-1]["offset"] + row_spans[-1]["length"] - row_spans[0]["offset"]}],
                                   "boundingRegions": [{"pageNumber": p, "polygon": box(1.1, 7.1 + r * 0.8, 6.9, 7.7 + r * 0.8)}]})
            tables.append({"rowCount": 4, "columnCount": 3, "cells": cells, "caption": {"content": f"Table {p}"},
                           "boundingRegions": [{"pageNumber": p, "polygon": box(1, 7, 7, 10.5)}]})
        else:
            figures.append({"boundingRegions": [{"pageNumber": p, "polygon": box(1, 7, 4, 9)}],
                            "elements": [f"/paragraphs/{len(paragraphs) - 1}"], "caption": {"content": f"Figure {p}"}})
        pages.append({"pageNumber": p, "width": 8.5, "height": 11, "unit": "inch", "words": page_words})
    return {"apiVersion": "2024-11-30", "modelId": "prebuilt-layout", "pages": pages, "paragraphs": paragraphs,
            "tables": tables, "figures": figures}


def make_pdf(path):
    doc = fitz.open()
    for p in range(1, PAGES + 1):
        page = doc.new_page(width=612, height=792)
        page.insert_text((72, 72), f"Page {p}")
        if p > 200:
            page.draw_rect(fitz.Rect(72, 504, 288, 648), color=None, fill=(p % 3 == 0, p % 3 == 1, p % 3 == 2))
    doc.save(path)


class AzureFake(http.server.ThreadingHTTPServer):
    """The analyze API answering one prepared result."""
    daemon_threads = True
    request_queue_size = 64

    def __init__(self, result):
        self.body = json.dumps({"status": "succeeded", "createdDateTime": "2024-01-01T00:00:00Z",
                                "lastUpdatedDateTime": "2024-01-01T00:00:01Z", "analyzeResult": result}).encode()
        super().__init__(("127.0.0.1", 0), _AzureHandler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class _AzureHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self._send(202, headers=[("Operation-Location", self.server.url + "/documentintelligence/documentModels/"
                                  "prebuilt-layout/analyzeResults/r-1?api-version=2024-11-30")])

    def do_GET(self):
        self._send(200, self.server.body)


# ---- the Python road --------------------------------------------------------

def coordinates(polygon):
    p = [v * 72 for v in polygon[:8]]
    return [round(min(p[0], p[6])), round(max(p[2], p[4])), round(max(p[5], p[7])), round(min(p[1], p[3]))]


def position(item):
    regions = item.get("boundingRegions")
    if not regions:
        return {}
    return {"bounding_regions": [dict(r) for r in regions], "page_number": regions[0]["pageNumber"],
            "coordinates": coordinates(regions[0]["polygon"])}


def resolve(spans, starts, words):
    matched = []
    for span in spans:
        s = span.get("offset", 0)
        e = s + span.get("length", 0)
        for i in range(max(bisect.bisect_left(starts, s) - 1, 0), bisect.bisect_left(starts, e)):
            if words[i][1] > s:
                matched.append(words[i][2])
    return matched, (sum(matched) / len(matched) if matched else None)


def inside(obj, box_):
    left, right, bottom, top = obj
    b_left, b_right, b_bottom, b_top = box_
    w = min(right, b_right) - max(left, b_left)
    h = min(bottom, b_bottom) - max(top, b_top)
    area = (right - left) * (bottom - top)
    return area > 0 and w > 0 and h > 0 and w * h / area >= 1


def merge_tables(tables, texts):
    out, placed = [], set()
    for t in texts:
        md = t["metadata"]
        for j, table in enumerate(tables):
            tm = table["metadata"]
            if md.get("page_number") == tm.get("page_number") and md.get("coordinates") and tm.get("coordinates") \
                    and inside(md["coordinates"], tm["coordinates"]):
                if j not in placed:
                    placed.add(j)
                    out.append(table)
                break
        else:
            out.append(t)
    return out


def figure_first(figure, text):
    fm, tm = figure["metadata"], text["metadata"]
    if fm.get("page_number") is not None and tm.get("page_number") is not None and fm["page_number"] != tm["page_number"]:
        return fm["page_number"] < tm["page_number"]
    fi, ti = fm.get("last_paragraph_index", -1), tm.get("paragraph_index", -1)
    if fi != -1 and ti != -1:
        return fi < ti
    if not fm.get("coordinates") or not tm.get("coordinates"):
        return False
    return fm["coordinates"][2] < tm["coordinates"][3]


def python_azure(url, pdf_path):
    """The service's client, then the loader's steps over its result model."""
    client = DocumentIntelligenceClient(url, AzureKeyCredential("key"))
    with open(pdf_path, "rb") as f:
        poller = client.begin_analyze_document("prebuilt-layout", AnalyzeDocumentRequest(bytes_source=f.read()),
                                               polling_interval=0)
    result = poller.result()
    base = {"source": os.path.basename(pdf_path), "source_type": "pdf", "loaded_datetime": LOADED}
    words = sorted(((w.span.offset, w.span.offset + w.span.length, w.confidence)
                    for page in result.pages for w in (page.words or [])), key=lambda w: w[0])
    starts = [w[0] for w in words]
    texts = []
    for i, paragraph in enumerate(result.paragraphs or []):
        confidences, mean = resolve(paragraph.get("spans", []), starts, words)
        texts.append({"text": paragraph.content, "structure": "uncategorized", "metadata": {
            **base, **position(paragraph), "role": paragraph.get("role"), "paragraph_index": i,
            "word_confidences": confidences, "avg_word_confidence": mean}})
    tables = []
    for table in result.tables or []:
        grid = [[""] * table.column_count for _ in range(table.row_count)]
        scores = [[None] * table.column_count for _ in range(table.row_count)]
        flat = []
        for cell in table.cells:
            confidences, mean = resolve(cell.get("spans", []), starts, words)
            flat.extend(confidences)
            for r in range(cell.row_index, cell.row_index + (cell.get("rowSpan") or 1)):
                for c in range(cell.column_index, cell.column_index + (cell.get("columnSpan") or 1)):
                    grid[r][c] = cell.content
                    scores[r][c] = mean
        tables.append({"text": peer_markdown(pd.DataFrame(grid)), "structure": "table",
                       "metadata": {**base, **position(table), "raw_table": grid,
                                    "caption": (table.get("caption") or {}).get("content"),
                                    "word_confidences": flat, "cell_confidence": scores,
                                    "avg_word_confidence": sum(flat) / len(flat) if flat else None}})
    figures = []
    if result.figures:
        with fitz.open(pdf_path) as doc:
            for figure in result.figures:
                where = position(figure)
                if not where:
                    continue
                p = [v * 72 for v in figure.bounding_regions[0].polygon[:8]]
                pixmap = doc[where["page_number"] - 1].get_pixmap(
                    clip=fitz.Rect(min(p[0], p[6]), min(p[1], p[3]), max(p[2], p[4]), max(p[5], p[7])))
                content = base64.b64encode(pixmap.tobytes("png")).decode()
                media_id = str(uuid.uuid4())
                paragraphs = [e for e in (figure.get("elements") or []) if e.startswith("/paragraphs/")]
                figures.append({"text": f"[{media_id}]", "structure": "image", "metadata": {
                    **base, **where, "media": [{"media_id": media_id, "media_type": "image",
                                                "media_content": content, "media_content_type": "base64"}],
                    "last_paragraph_index": int(paragraphs[-1].rsplit("/", 1)[1]) if paragraphs else -1,
                    "caption": (figure.get("caption") or {}).get("content")}})
    combined = merge_tables(tables, texts)
    merged, cursor = [], 0
    for figure in figures:
        while cursor < len(combined) and not figure_first(figure, combined[cursor]):
            merged.append(combined[cursor])
            cursor += 1
        merged.append(figure)
    return merged + combined[cursor:]


def ostra_answer():
    png = base64.b64encode(fitz.Pixmap(fitz.csRGB, fitz.IRect(0, 0, 16, 16), False).tobytes("png")).decode()
    elements = []
    for p in range(PAGES):
        for k in range(10):
            elements.append({"class_name": "paragraph" if k else "paragraph_title", "page_index": p,
                             "value": f"text {p} {k} " * 4, "confidence": 0.9, "confidence_text": 0.8,
                             "polygon": [[10.5, 20 + 30 * k], [500, 20 + 30 * k], [500, 45 + 30 * k], [10.5, 45 + 30 * k]],
                             "words": [{"confidence": 0.5 + i / 100} for i in range(8)]})
        elements.append({"class_name": "table", "page_index": p, "confidence": 0.7,
                         "polygon": [[10, 400], [500, 400], [500, 600], [10, 600]],
                         "tables": [{"status": "SUCCESS", "read": {"table": {"row_count": 3, "column_count": 3, "cells": [
                             {"row_index": r, "row_span": 1, "column_index": c, "column_span": 1,
                              "value": f"{p}-{r}-{c}", "confidence_text": 0.9} for r in range(3) for c in range(3)]}}}]})
        elements.append({"class_name": "figure", "page_index": p, "confidence": 0.6, "value": png,
                         "polygon": [[10, 650], [200, 650], [200, 750], [10, 750]]})
    return {"status": "SUCCESS", "read": {"elements": elements}}


def python_ostra(answer, source):
    base = {"source": os.path.basename(source), "source_type": "pdf", "loaded_datetime": LOADED}
    out = []

    def metadata(e, **extra):
        xs = [pt[0] for pt in e["polygon"]]
        ys = [pt[1] for pt in e["polygon"]]
        return {**base, "page_number": e["page_index"] + 1,
                "coordinates": [round(min(xs)), round(max(xs)), round(max(ys)), round(min(ys))],
                "class_name": e["class_name"], "confidence": e["confidence"],
                "confidence_text": e.get("confidence_text"), **extra}

    for e in answer["read"]["elements"]:
        if e["class_name"] == "table":
            for t in e.get("tables", []):
                grid = (t.get("read") or {}).get("table")
                if t.get("status") != "SUCCESS" or not grid:
                    continue
                cells = [[""] * grid["column_count"] for _ in range(grid["row_count"])]
                scores = [[None] * grid["column_count"] for _ in range(grid["row_count"])]
                for cell in grid["cells"]:
                    for r in range(cell["row_index"], cell["row_index"] + cell["row_span"]):
                        for c in range(cell["column_index"], cell["column_index"] + cell["column_span"]):
                            cells[r][c] = cell["value"]
                            scores[r][c] = cell["confidence_text"]
                out.append({"text": peer_markdown(pd.DataFrame(cells)), "structure": "table",
                            "metadata": metadata(e, raw_table=cells, cell_confidence=scores)})
        elif e["class_name"] in ("header_image", "figure", "chart", "footer_image", "image", "seal"):
            if not e["value"]:
                continue
            media_id = str(uuid.uuid4())
            out.append({"text": f"[{media_id}]", "structure": "image", "metadata": metadata(e, media=[
                {"media_id": media_id, "media_type": "image", "media_content": e["value"],
                 "media_content_type": "base64"}])})
        elif e["value"]:
            out.append({"text": e["value"], "structure": "uncategorized",
                        "metadata": metadata(e, word_confidences=[w["confidence"] for w in e.get("words", [])])})
    return out


# ---- comparing ----------------------------------------------------------------

def comparable(elements):
    """Elements with the load time, media ids and picture bytes set aside;
    a picture stands as its pixel size."""
    out = []
    for e in elements:
        md = dict(e["metadata"], loaded_datetime=LOADED)
        text = e["text"]
        if e["structure"] == "image":
            text = "[media]"
            md["media"] = [dict(m, media_id="", media_content=fitz.Pixmap(base64.b64decode(m["media_content"])).irect[2:])
                           for m in md["media"]]
        out.append((text, e["structure"], json.dumps(md, sort_keys=False)))
    return out


def check_equal(name, ours, peer):
    a, b = comparable(ours), comparable(peer)
    if a != b:
        first = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        sys.exit(f"{name}: the answers differ at element {first} of {len(a)} / {len(b)}:\n"
                 f"  ours: {a[first] if first < len(a) else None}\n  peer: {b[first] if first < len(b) else None}")
    print(f"{name}: {len(a)} equal elements")


def _peer_azure_job(args):
    return len(python_azure(*args))


def _peer_ostra_job(args):
    return len(python_ostra(*args))


def main():
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as folder:
        pdf = os.path.join(folder, "report.pdf")
        make_pdf(pdf)
        fake = AzureFake(azure_result())
        loader = AzureAIDocumentIntelligenceLoader(fake.url, "key")
        check_equal("Azure, 300 pages", loader.load(pdf), python_azure(fake.url, pdf))
        print("Azure structured loader (ours: 1 calling thread, native work on it; peer: the SDK's client "
              "and model, pandas, PyMuPDF in 1 process):")
        with one_core():
            print(report("one core, 1 thread vs 1 process",
                         paired_ratios(lambda: loader.load(pdf), lambda: python_azure(fake.url, pdf), rounds=5)))
        with concurrent.futures.ThreadPoolExecutor(20) as threads, \
                concurrent.futures.ProcessPoolExecutor(cores) as processes:
            print(report(f"all {cores} cores, 20 documents: 20 caller threads vs {cores} processes",
                         paired_ratios(lambda: list(threads.map(lambda _: loader.load(pdf), range(20))),
                                       lambda: list(processes.map(_peer_azure_job, [(fake.url, pdf)] * 20)),
                                       rounds=3)))
        fake.shutdown()

        answer = ostra_answer()
        layout = OSTRAVisionOCRLayoutLoader(None)
        check_equal("OSTRA layout, 300 pages", layout.load(pdf, raw_output=answer), python_ostra(answer, pdf))
        print("OSTRA layout loader (ours: 1 calling thread, the answer given as raw_output; peer: the "
              "same steps in Python, pandas for the tables, 1 process):")
        with one_core():
            print(report("one core, 1 thread vs 1 process",
                         paired_ratios(lambda: layout.load(pdf, raw_output=answer),
                                       lambda: python_ostra(answer, pdf), rounds=7)))
        with concurrent.futures.ThreadPoolExecutor(20) as threads, \
                concurrent.futures.ProcessPoolExecutor(cores) as processes:
            print(report(f"all {cores} cores, 20 documents: 20 caller threads vs {cores} processes",
                         paired_ratios(lambda: list(threads.map(lambda _: layout.load(pdf, raw_output=answer), range(20))),
                                       lambda: list(processes.map(_peer_ostra_job, [(answer, pdf)] * 20)),
                                       rounds=3)))


if __name__ == "__main__":
    main()
