"""IDRegulationParser over a 1,000-page regulation made from the corpus:
the loaded elements of pp_21_2024_arsip_digital with its second page (body
articles) repeated until the document has 1,000 pages.

    PYTHONPATH=build/python /usr/bin/python3 bench/id_regulation_parser.py [pages] [--rounds 5]

Before timing, the tags of the long document are checked against the
corpus's expected tags, page for page (each repeated page must be tagged as
the original page is). Then the whole parse, from loaded elements to tagged
elements, is timed: on one thread pinned to one CPU, and on one thread per
CPU (one document per thread; the parse releases the interpreter lock while
it tags), whose speed is given against the pinned thread's. Last, the share
of a call that holds the interpreter lock (reading the dicts in, writing
them out), which bounds what threads can gain.

There is no Python peer: the only tool that does this job is the reference
implementation of this parser, which this project does not run.
"""
import argparse
import concurrent.futures
import copy
import json
import os
import pathlib
import statistics
import time

from lock_share import lock_share
from paired import one_core
from vorn_tessary.parser.id_regulation import IDRegulationParser

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "testdata" / "regulation" / "generated"
NAME = "pp_21_2024_arsip_digital"
REPEATED_PAGE = 2


def long_document(pages):
    elements = json.loads((CORPUS / f"{NAME}.elements.json").read_text(encoding="utf-8"))
    expected = json.loads((CORPUS / f"{NAME}.expected.json").read_text(encoding="utf-8"))["regulation_structures"]
    rows = list(zip(elements, expected))
    last_page = max(e["metadata"]["page_number"] for e in elements)
    repeats = pages - last_page + 1
    out, want = [], []

    def add(element, tags, page, shift=0):
        e = copy.deepcopy(element)
        e["metadata"]["page_number"] = page
        old = element["metadata"]["page_number"]
        if e["text"] == f"- {old} -":
            e["text"] = f"- {page} -"
        elif shift:
            left, right, bottom, top = e["metadata"]["coordinates"]
            e["metadata"]["coordinates"] = [left, right, bottom + shift, top + shift]
        out.append(e)
        want.extend(tags)

    furniture = {"PRESIDEN REPUBLIK INDONESIA", "SK No 204518 A"}

    for element, tags in rows:
        if element["metadata"]["page_number"] < REPEATED_PAGE:
            add(element, tags, element["metadata"]["page_number"])
    for r in range(repeats):
        for element, tags in rows:
            if element["metadata"]["page_number"] == REPEATED_PAGE:
                # The body of the repeated page moves down by a step that
                # cycles over five heights, so that no body line reads as a
                # running header repeated on most pages.
                shift = 0 if element["text"] in furniture else (r % 5) * 40
                add(element, tags, REPEATED_PAGE + r, shift)
    for element, tags in rows:
        if element["metadata"]["page_number"] > REPEATED_PAGE:
            add(element, tags, element["metadata"]["page_number"] + repeats - 1)
    return out, want


def timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def spread(values):
    return f"min {min(values):.3f} s, median {statistics.median(values):.3f} s, max {max(values):.3f} s"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("pages", type=int, nargs="?", default=1000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    elements, want = long_document(args.pages)
    parser = IDRegulationParser()
    got = [e["metadata"]["regulation_structure"] for e in parser.parse(elements)]
    assert got == want, next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
    cores = len(os.sched_getaffinity(0))
    label = f"a {args.pages}-page regulation ({len(elements):,} elements)"
    with one_core():
        one = [timed(lambda: parser.parse(elements)) for _ in range(args.rounds)]
    print(f"parse {label}, ours 1 thread pinned to one CPU: {spread(one)} "
          f"({args.pages / statistics.median(one):.0f} pages/s); no Python peer")
    # Rounds alternate with single-thread rounds on the same CPUs, paired.
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        list(pool.map(lambda _: parser.parse(elements), range(cores)))
        gains = []
        for _ in range(args.rounds):
            single = timed(lambda: parser.parse(elements))
            wall = timed(lambda: list(pool.map(lambda _: parser.parse(elements), range(cores))))
            gains.append(cores * single / wall)
    print(f"parse {cores} such regulations, ours {cores} threads in 1 process against 1 thread: "
          f"x{min(gains):.2f} min, x{statistics.median(gains):.2f} median, x{max(gains):.2f} max "
          f"over {args.rounds} paired rounds (load average {os.getloadavg()[0]:.1f}); no Python peer")
    held = lock_share(lambda: parser.parse(elements), args.rounds)
    print(f"interpreter lock held for {held:.0%} of a call (reading the dicts in and writing them out), "
          f"which bounds {cores} threads at x{min(cores, 1 / held):.1f} one thread's speed")


if __name__ == "__main__":
    main()
