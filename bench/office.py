"""Delimited-text, workbook and presentation loaders: ours against pandas,
openpyxl and python-pptx doing the same work, from Python, the boundary
included.

    PYTHONPATH=build/python /usr/bin/python3 bench/office.py [--scale 1.0] [--only csv,xlsx,pptx]

Inputs, made in a temporary folder: a CSV of about 50 MB (eight columns of
numbers, words and quoted fields with commas), a workbook of 200,000 rows
(openpyxl's write-only mode writes it) and 100 small workbooks; a deck of
300 slides (python-pptx writes it: title, body with a link, a table with a
merged range and a picture on each slide, a chart on every tenth) and 100
decks of 10 slides; --scale shrinks them all for a quick run.

Work on each side, as element dictionaries with the Markdown text
(to_markdown with its own alignment, each cell its own text) and the cell grid:
- CSV: pandas read_csv with dtype=str and na_filter=False, with the C
  engine (the fastest a user would pick) and with the python engine; then
  the bare readers, which stop at the cell grid and render no Markdown:
  csv.reader, and pandas read_csv (C engine) with the grid as lists;
- XLSX: openpyxl 3.0.9 in read_only mode, cells as str, grids through
  pandas;
- PPTX: python-pptx 1.0.2 running the loader's steps (the goldens' script,
  testdata/pptx/make_goldens.py, with pandas rendering in-process).
The answers are checked equal first. One core: this process pinned to one
core, ours one thread, the peer one process. All cores: the 100 small
workbooks (decks) from as many caller threads on ours, against a pool of one
peer process per core.
"""
import argparse
import concurrent.futures
import csv
import importlib.util
import io
import os
import struct
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import peer_markdown, require  # noqa: E402

pandas = require("pandas", "1.5")
openpyxl = require("openpyxl", "3.0.9")
pptx = require("pptx", "1.0.2")
from pptx.chart.data import CategoryChartData  # noqa: E402
from pptx.enum.chart import XL_CHART_TYPE  # noqa: E402
from pptx.util import Inches  # noqa: E402

from vorn_tessary.loader.csv import PandasLoader  # noqa: E402
from vorn_tessary.loader.pptx import PPTXObjectModelLoader  # noqa: E402
from vorn_tessary.loader.xlsx import XLSXWorkbookLoader  # noqa: E402

WORDS = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda".split()


def escaped(df):
    return df.applymap(lambda v: v.replace("|", "\\|") if isinstance(v, str) else v)


def make_csv(path, rows):
    with open(path, "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        for i in range(rows):
            w.writerow([i, i * 0.5, WORDS[i % 11], f"{WORDS[i % 7]}, {WORDS[i % 5]}", i % 3 == 0,
                        f"00{i % 97}", WORDS[(i * 3) % 11] * 2, -i])


def make_workbook(path, rows):
    wb = openpyxl.Workbook(write_only=True)
    ws = wb.create_sheet("Data")
    for i in range(rows):
        ws.append([i, i * 0.5, WORDS[i % 11], f"{WORDS[i % 7]} {WORDS[i % 5]}", i % 3 == 0, -i])
    wb.save(path)


def peer_csv(path, engine):
    df = pandas.read_csv(path, sep=",", header=None, dtype=str, na_filter=False, engine=engine)
    return [{"text": peer_markdown(escaped(df)), "raw_table": df.to_numpy().tolist()}]


def reader_grid(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.reader(f))


def pandas_grid(path):
    return pandas.read_csv(path, sep=",", header=None, dtype=str, na_filter=False).to_numpy().tolist()


def ours_csv(path):
    return [{"text": e["text"], "raw_table": e["metadata"]["raw_table"]}
            for e in PandasLoader().load(path, None, sep=",")]


def peer_xlsx(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    out = []
    for ws in wb.worksheets:
        grid = [["" if v is None else str(v) for v in row] for row in ws.iter_rows(values_only=True)]
        out.append({"text": peer_markdown(escaped(pandas.DataFrame(grid))),
                    "raw_table": grid})
    wb.close()
    return out


def ours_xlsx(path):
    return [{"text": e["text"], "raw_table": e["metadata"]["raw_table"]}
            for e in XLSXWorkbookLoader().load(path)]


def _pptx_steps():
    """The loader's steps over python-pptx, as the goldens' script runs them,
    rendering Markdown with pandas in this process."""
    path = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        "testdata", "pptx", "make_goldens.py")
    spec = importlib.util.spec_from_file_location("pptx_steps", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    module.MARKDOWN = lambda grid: peer_markdown(escaped(pandas.DataFrame(grid)))
    return module


PPTX_STEPS = _pptx_steps()


def png(seed):
    """A valid 16x16 grey PNG of its own bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + bytes((seed + x + y) % 256 for x in range(16)) for y in range(16))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 16, 16, 8, 0, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_deck(path, slides):
    prs = pptx.Presentation()
    layout = prs.slide_layouts[1]
    for i in range(slides):
        s = prs.slides.add_slide(layout)
        s.shapes.title.text = f"Slide {i}: {WORDS[i % 11]}"
        body = s.placeholders[1].text_frame
        body.text = f"{WORDS[i % 7]} {WORDS[i % 5]} and more words on slide {i}"
        r = body.add_paragraph().add_run()
        r.text = "details"
        r.hyperlink.address = f"https://example.com/{i}"
        t = s.shapes.add_table(6, 5, Inches(1), Inches(3), Inches(6), Inches(2)).table
        for row in range(6):
            for col in range(5):
                t.cell(row, col).text = f"{WORDS[(row * 5 + col + i) % 11]} {row * col}"
        t.cell(0, 0).merge(t.cell(0, 1))
        s.shapes.add_picture(io.BytesIO(png(i)), Inches(7), Inches(1))
        if i % 10 == 0:
            data = CategoryChartData()
            data.categories = ["North", "South", "East", "West"]
            data.add_series("Sales", (i, i + 1.5, i * 2, 7))
            data.add_series("Costs", (1, 2, 3, 4))
            s.shapes.add_chart(XL_CHART_TYPE.COLUMN_CLUSTERED, Inches(1), Inches(1), Inches(4), Inches(2), data)
    prs.save(path)


def peer_pptx(path):
    return PPTX_STEPS.load(path)


def ours_pptx(path):
    return PPTXObjectModelLoader().load(path)


def same_elements(ours, peer):
    """Ours equal to the peer's, the load time and the fresh media ids aside."""
    if len(ours) != len(peer):
        return False
    for a, b in zip(ours, peer):
        md = dict(a["metadata"])
        md.pop("loaded_datetime")
        text = a["text"]
        if "media" in md:
            media = dict(md["media"][0], media_id=PPTX_STEPS.MEDIA_ID)
            text = text.replace(md["media"][0]["media_id"], PPTX_STEPS.MEDIA_ID)
            md["media"] = [media]
        if {"text": text, "structure": a["structure"], "metadata": md} != b:
            return False
    return True


def all_cores(label, ours_one, peer_one, files, rounds):
    """`files` from as many caller threads on ours, against one peer process per core."""
    workers = len(os.sched_getaffinity(0))

    def ours_all():
        with concurrent.futures.ThreadPoolExecutor(len(files)) as pool:
            list(pool.map(ours_one, files))

    with concurrent.futures.ProcessPoolExecutor(workers) as procs:
        list(procs.map(peer_one, files[:workers]))  # start the workers

        def peer_all():
            list(procs.map(peer_one, files))

        r = paired_ratios(ours_all, peer_all, rounds)
    print(report(f"{label}, {len(files)} caller threads (ours) vs {workers} peer processes", r))


def small_files(tmp, make, extension, size):
    """100 small inputs made by `make(path, size)`."""
    paths = [os.path.join(tmp, f"small{k}.{extension}") for k in range(100)]
    for p in paths:
        make(p, size)
    return paths


def bench_pptx(tmp, scale, rounds):
    deck = os.path.join(tmp, "big.pptx")
    make_deck(deck, max(1, int(300 * scale)))
    small = small_files(tmp, make_deck, "pptx", 10)
    print(f"inputs: deck of {max(1, int(300 * scale))} slides ({os.path.getsize(deck) / 1e6:.1f} MB), "
          "100 decks of 10 slides")
    assert same_elements(ours_pptx(deck), peer_pptx(deck))
    print("answers equal")
    with one_core():
        r = paired_ratios(lambda: ours_pptx(deck), lambda: peer_pptx(deck), rounds)
        print(report("PPTX, 1 thread (ours) vs python-pptx, 1 process, one core", r))
    all_cores("100 decks", ours_pptx, peer_pptx, small, rounds)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="csv,xlsx,pptx")
    args = parser.parse_args()
    only = set(args.only.split(","))
    with tempfile.TemporaryDirectory() as tmp:
        if "pptx" in only:
            bench_pptx(tmp, args.scale, args.rounds)
        if not only & {"csv", "xlsx"}:
            return
        csv_path = os.path.join(tmp, "big.csv")
        make_csv(csv_path, int(720_000 * args.scale))
        book = os.path.join(tmp, "big.xlsx")
        make_workbook(book, int(200_000 * args.scale))
        small = small_files(tmp, make_workbook, "xlsx", 200)
        print(f"inputs: CSV {os.path.getsize(csv_path) / 1e6:.1f} MB, workbook "
              f"{int(200_000 * args.scale)} rows, 100 workbooks of 200 rows")

        assert ours_csv(csv_path) == peer_csv(csv_path, "c") == peer_csv(csv_path, "python")
        assert ours_csv(csv_path)[0]["raw_table"] == reader_grid(csv_path) == pandas_grid(csv_path)
        assert ours_xlsx(book) == peer_xlsx(book)
        print("answers equal")

        with one_core():
            for engine in ("c", "python"):
                r = paired_ratios(lambda: ours_csv(csv_path), lambda: peer_csv(csv_path, engine), args.rounds)
                print(report(f"CSV, 1 thread (ours) vs pandas {engine} engine, 1 process, one core", r))
            for name, grid in (("csv.reader", reader_grid), ("pandas read_csv (C engine)", pandas_grid)):
                r = paired_ratios(lambda: ours_csv(csv_path), lambda: grid(csv_path), args.rounds)
                print(report(f"CSV, 1 thread (ours, grid and Markdown) vs {name} (grid only), "
                             "1 process, one core", r))
            r = paired_ratios(lambda: ours_xlsx(book), lambda: peer_xlsx(book), args.rounds)
            print(report("XLSX, 1 thread (ours) vs openpyxl read_only, 1 process, one core", r))

        all_cores("100 workbooks", ours_xlsx, peer_xlsx, small, args.rounds)


if __name__ == "__main__":
    main()
