#!/usr/bin/python3
"""YAML tables (TableChunker with table_format "yaml"): ours against PyYAML's
dump (default_flow_style=False, allow_unicode=True, sort_keys=False, Debian's
PyYAML 6.0), and against an earlier build of ours.

The cells are real text: the paragraphs of the plain-text files that
Debian's packages install under /usr/share/doc (README, copyright and the
like; none is committed), several lines each, laid out as tables of four
columns under a header row, so that PyYAML folds long lines and quotes the
multi-line cells. Every table is checked to give PyYAML's text first; then
the two sides alternate round by round (bench/paired.py) and the paired
ratios (peer time / our time) are printed as min / median / max: one thread
of ours against one Python process on one core, then every core, ours on as
many threads against PyYAML on as many processes.

With --before PATH (the python folder of an earlier build, such as ../before/build/python)
the same tables also go through that build's renderer and ours, each in its
own child process pinned to one core, alternating; the ratios are that
build's time / ours. Since a busy machine moves those times by half, the
instructions each build runs inside the converter over one pass are also
counted (valgrind's callgrind), which the load does not move.

    PYTHONPATH=build/python /usr/bin/python3 bench/yaml_tables.py [--before ../before/build/python]
"""
import argparse
import glob
import json
import os
import sys
import tempfile

from builds import build_instructions, build_ratios, this_build
from cores import threads_vs_processes
from paired import one_core, paired_ratios, report
from peers import require

yaml = require("yaml")
from vorn_tessary._native import table_render  # noqa: E402

MIN_CELLS = 400


def paragraphs(limit=4000):
    cells = []
    for path in sorted(glob.glob("/usr/share/doc/*/*")):
        name = os.path.basename(path).lower()
        if not os.path.isfile(path) or not (name.startswith("readme") or name == "copyright"):
            continue
        with open(path, "rb") as f:
            text = f.read(200_000).decode("utf-8", "replace")
        for para in text.split("\n\n"):
            if len(para) > 60 and "\n" in para:
                cells.append(para + "\n")
        if len(cells) >= limit:
            break
    if len(cells) < MIN_CELLS:
        sys.exit(f"yaml_tables: only {len(cells)} paragraphs under /usr/share/doc; run scripts/install-deps")
    return cells[:limit]


def tables(cells, rows=10, columns=4):
    header = [f"column {c}" for c in range(columns)]
    per = rows * columns
    return [(header, [cells[i + r * columns:i + (r + 1) * columns] for r in range(rows)])
            for i in range(0, len(cells) - per + 1, per)]


def ours(grids):
    return [table_render.to_yaml(rows, header, True) for header, rows in grids]


def peer(grids):
    out = []
    for header, rows in grids:
        records = [{"index": i, **dict(zip(header, r))} for i, r in enumerate(rows)]
        out.append(yaml.dump(records, default_flow_style=False, allow_unicode=True, sort_keys=False))
    return out


CHILD = r"""
import json, os, sys, time
os.sched_setaffinity(0, {int(sys.argv[1])})
from vorn_tessary._native import table_render
grids = json.load(open(sys.argv[2]))
for header, rows in grids:
    table_render.to_yaml(rows, header, True)
start = time.process_time()  # CPU time: waits for a busy core are not the build's
for _ in range(int(sys.argv[3]) if len(sys.argv) > 3 else 3):  # 0: the warm-up pass alone
    for header, rows in grids:
        table_render.to_yaml(rows, header, True)
print(time.process_time() - start)
"""


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", help="python folder of an earlier build to pair ours against")
    a = ap.parse_args(argv)
    grids = tables(paragraphs())
    assert ours(grids) == peer(grids)
    cells = sum(len(rows) * len(rows[0]) for _, rows in grids)
    print(f"YAML tables: {len(grids)} tables, {cells} multi-line cells of Debian's plain-text documentation, "
          f"each equal to PyYAML {yaml.__version__}")
    with one_core():
        r = paired_ratios(lambda: ours(grids), lambda: peer(grids), rounds=5)
    print(report("ours 1 thread vs PyYAML 1 process, one core", r))
    n, r = threads_vs_processes(ours, peer, grids)
    print(report(f"ours {n} threads vs PyYAML {n} processes, all cores", r))
    if a.before:
        with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
            json.dump(grids, f)
        try:
            r = build_ratios(a.before, this_build(), CHILD, [f.name])
            theirs, mine = build_instructions(a.before, this_build(), CHILD, [f.name, "0"],
                                              "vorn_tessary::table_render::to_yaml*")
        finally:
            os.unlink(f.name)
        print(report(f"ours 1 process vs {a.before} 1 process (its time / ours), one core", r))
        print(f"  instructions of one pass over the {len(grids)} tables (callgrind): {a.before} {theirs:,}, "
              f"ours {mine:,}: x{theirs / mine:.3f}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
