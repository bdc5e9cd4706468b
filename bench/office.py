"""Delimited-text and workbook loaders: ours against pandas and openpyxl doing
the same work, from Python, the boundary included.

    PYTHONPATH=build/python /usr/bin/python3 bench/office.py [--scale 1.0]

Inputs, made in a temporary folder: a CSV of about 50 MB (eight columns of
numbers, words and quoted fields with commas), a workbook of 200,000 rows
(openpyxl's write-only mode writes it) and 100 small workbooks; --scale
shrinks them all for a quick run.

Work on each side, as element dictionaries with the Markdown text
(to_markdown with disable_numparse=True) and the cell grid:
- CSV: pandas read_csv with dtype=str and na_filter=False, with the C
  engine (the fastest a user would pick) and with the python engine;
- XLSX: openpyxl 3.0.9 in read_only mode, cells as str, grids through
  pandas.
The answers are checked equal first. One core: this process pinned to one
core, ours one thread, the peer one process. All cores: the 100 small
workbooks from as many caller threads on ours, against a pool of one peer
process per core.
"""
import argparse
import concurrent.futures
import csv
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

pandas = require("pandas", "1.5")
openpyxl = require("openpyxl", "3.0.9")

from vorn_tessary.loader.csv import PandasLoader  # noqa: E402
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
    return [{"text": escaped(df).to_markdown(disable_numparse=True), "raw_table": df.to_numpy().tolist()}]


def ours_csv(path):
    return [{"text": e["text"], "raw_table": e["metadata"]["raw_table"]}
            for e in PandasLoader().load(path, None, sep=",")]


def peer_xlsx(path):
    wb = openpyxl.load_workbook(path, read_only=True, data_only=True)
    out = []
    for ws in wb.worksheets:
        grid = [["" if v is None else str(v) for v in row] for row in ws.iter_rows(values_only=True)]
        out.append({"text": escaped(pandas.DataFrame(grid)).to_markdown(disable_numparse=True),
                    "raw_table": grid})
    wb.close()
    return out


def ours_xlsx(path):
    return [{"text": e["text"], "raw_table": e["metadata"]["raw_table"]}
            for e in XLSXWorkbookLoader().load(path)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        csv_path = os.path.join(tmp, "big.csv")
        make_csv(csv_path, int(720_000 * args.scale))
        book = os.path.join(tmp, "big.xlsx")
        make_workbook(book, int(200_000 * args.scale))
        small = []
        for k in range(100):
            p = os.path.join(tmp, f"small{k}.xlsx")
            make_workbook(p, 200)
            small.append(p)
        print(f"inputs: CSV {os.path.getsize(csv_path) / 1e6:.1f} MB, workbook "
              f"{int(200_000 * args.scale)} rows, 100 workbooks of 200 rows")

        assert ours_csv(csv_path) == peer_csv(csv_path, "c") == peer_csv(csv_path, "python")
        assert ours_xlsx(book) == peer_xlsx(book)
        print("answers equal")

        with one_core():
            for engine in ("c", "python"):
                r = paired_ratios(lambda: ours_csv(csv_path), lambda: peer_csv(csv_path, engine), args.rounds)
                print(report(f"CSV, 1 thread (ours) vs pandas {engine} engine, 1 process, one core", r))
            r = paired_ratios(lambda: ours_xlsx(book), lambda: peer_xlsx(book), args.rounds)
            print(report("XLSX, 1 thread (ours) vs openpyxl read_only, 1 process, one core", r))

        workers = os.cpu_count()

        def ours_all():
            with concurrent.futures.ThreadPoolExecutor(len(small)) as pool:
                list(pool.map(ours_xlsx, small))

        with concurrent.futures.ProcessPoolExecutor(workers) as procs:
            list(procs.map(peer_xlsx, small[:workers]))  # start the workers

            def peer_all():
                list(procs.map(peer_xlsx, small))

            r = paired_ratios(ours_all, peer_all, args.rounds)
        print(report(f"100 workbooks, {len(small)} caller threads (ours) vs {workers} openpyxl processes", r))


if __name__ == "__main__":
    main()
