#!/usr/bin/python3
"""Parsers over element lists: ours against the same rules in plain Python.

- Structure: a 2,000-page PDF element list (what a PDF block loader gives:
  running header and footer, title, three heading sizes, body paragraphs,
  footnotes at the page foot, a table under a caption paragraph every fifth
  page); both sides run the PDF structure rules and then the default table
  captions (peer: testdata/parser/pdf_rules.py).
- Do-nothing stage: TXTParser over 20,000 loaded elements, both crossings
  included, against a plain-Python copy of the list applying the same rule
  (required metadata keys first, "uncategorized" becomes "paragraph"; both
  write new element and metadata dicts holding the metadata's own lists).

Answers are checked equal before anything is timed. The two sides are
alternated round by round and the paired ratios (peer time / our time)
printed as min / median / max. One core: this process pinned to one CPU,
both sides in it. All cores: ours on one thread per CPU in this process
(the native parse releases the GIL), the peer on one process per CPU; each
worker holds its own copy of the list, so neither side pays for moving it.
Last, the share of one of our calls that holds the interpreter lock
(bench/lock_share.py), which bounds what our threads can gain.

    PYTHONPATH=build/python /usr/bin/python3 bench/parsers.py [--rounds 7] [--stage txt]
"""
import argparse
import os
import random
import sys
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

from lock_share import lock_share
from paired import one_core, paired_ratios, report

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "testdata", "parser"))
import pdf_rules  # noqa: E402
from vorn_tessary.parser import PipelineParser  # noqa: E402
from vorn_tessary.parser.document import PDFParser, TXTParser  # noqa: E402
from vorn_tessary.parser.table import TableCaptionParser  # noqa: E402

META = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
WORDS = ("revenue growth region quarter the of and to in a report total market share "
         "customer product service cost margin forecast plan north south east west").split()
PAGES = 2000


def el(text, page, box, family="Helvetica", size=10, structure="uncategorized"):
    md = dict(META, font_family=family, font_size=size, coordinates=box, page_number=page,
              layout_width=595, layout_height=842)
    return {"text": text, "structure": structure, "metadata": md}


def document(pages=PAGES, seed=11):
    rng = random.Random(seed)
    out = []
    for page in range(1, pages + 1):
        out.append(el("Northwind annual report", page, [72, 300, 42, 31], size=8))
        out.append(el(f"Page {page}", page, [480, 520, 804, 793], size=8))
        y = 90
        if page == 1:
            out.append(el("Annual report", page, [72, 300, y + 24, y], "Helvetica-Bold", 20))
            y += 40
        for level, size in ((1, 16), (2, 13), (3, 11)):
            if page % (2 * level) == 1 or level == 3 and page % 3 == 0:
                out.append(el(f"Section {page}.{level}", page, [72, 300, y + size, y],
                              "Helvetica-Bold", size))
                y += size + 12
        for _ in range(rng.randint(6, 9)):
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(20, 60))) + "."
            out.append(el(text.capitalize(), page, [72, 520, y + 40, y]))
            y += 52
        if page % 5 == 0:
            out.append(el(f"Table {page}. Figures by region.", page, [72, 300, y + 12, y]))
            out.append({"text": "| | 0 |\n|---|---|\n| 0 | x |", "structure": "table",
                        "metadata": dict(META, coordinates=[72, 300, y + 80, y + 16],
                                         page_number=page, layout_height=842,
                                         raw_table=[["x"]])})
        if page % 3 == 1:
            out.append(el("1 A footnote on this page.", page, [72, 300, 770, 760], size=7))
    return out



def txt_document(n=20000):
    """What a text loader gives: one element per paragraph."""
    rng = random.Random(5)
    out = []
    for i in range(n):
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 40)))
        md = {"source": "notes.txt", "source_type": "txt", "loaded_datetime": "2026-01-01 00:00:00",
              "page_number": i // 40 + 1, "lang_id": "en", "coordinates": [0, 0, 10, 10]}
        out.append({"text": text, "metadata": md})
    return out


def structure_ours(elements):
    pipeline = PipelineParser()
    pipeline.add_parser(PDFParser())
    pipeline.add_parser(TableCaptionParser())
    return pipeline.parse(elements)


def structure_peer(elements):
    return pdf_rules.parse_captions(pdf_rules.parse_pdf(elements))


def txt_ours(elements):
    return TXTParser().parse(elements)


def txt_peer(elements):
    out = []
    for e in elements:
        md = e["metadata"]
        ordered = {"source": md["source"], "source_type": md["source_type"],
                   "loaded_datetime": md["loaded_datetime"]}
        ordered.update(md)
        s = e.get("structure", "uncategorized")
        out.append({"text": e["text"], "structure": "paragraph" if s == "uncategorized" else s,
                    "metadata": ordered})
    return out


STAGES = {"structure": (document, structure_ours, structure_peer),
          "txt": (txt_document, txt_ours, txt_peer)}
_worker_elements = None


def _worker_init(stage):
    global _worker_elements
    _worker_elements = STAGES[stage][0]()


def _worker_run(stage):
    return len(STAGES[stage][2](_worker_elements))


def on_one_core(stage, elements, rounds):
    _, ours, peer = STAGES[stage]
    with one_core():
        ratios = paired_ratios(lambda: ours(elements), lambda: peer(elements), rounds)
    print(report(f"{stage}, one core (ours 1 thread, plain Python 1 process, both pinned to one CPU)",
                 ratios))


def on_all_cores(stage, elements, rounds, cores):
    ours = STAGES[stage][1]
    docs = [elements] * cores
    with ThreadPoolExecutor(cores) as threads, \
            ProcessPoolExecutor(cores, initializer=_worker_init, initargs=(stage,)) as procs:
        list(procs.map(_worker_run, [stage] * cores))  # workers up, each holding its list
        list(threads.map(ours, docs))
        ratios = paired_ratios(lambda: list(threads.map(ours, docs)),
                               lambda: list(procs.map(_worker_run, [stage] * cores)), rounds)
    print(report(f"{stage}, all cores (ours {cores} threads in 1 process, plain Python {cores} "
                 f"processes, one list per thread or process)", ratios))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--stage", choices=sorted(STAGES), action="append")
    args = ap.parse_args()
    cores = len(os.sched_getaffinity(0))
    for stage in args.stage or ["txt", "structure"]:
        make, ours, peer = STAGES[stage]
        elements = make()
        mine, theirs = ours(elements), peer(elements)
        assert mine == theirs, f"{stage}: the two sides disagree"
        kinds = {}
        for e in mine:
            kinds[e["structure"]] = kinds.get(e["structure"], 0) + 1
        print(f"{stage}: {len(elements):,} elements: {kinds}")
        on_one_core(stage, elements, args.rounds)
        on_all_cores(stage, elements, args.rounds, cores)
        held = lock_share(lambda: ours(elements), args.rounds)
        print(f"  {stage}, ours: interpreter lock held for {held:.0%} of a call (the crossings), "
              f"which bounds {cores} threads at x{min(cores, 1 / held):.1f} one thread's speed")


if __name__ == "__main__":
    main()
