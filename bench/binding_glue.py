#!/usr/bin/python3
"""Calls across the Python boundary: this build against an earlier one.

The module's binding files are compiled at two optimisation levels (the
hot ones at the build type's, the rest at VT_BIND_GLUE_OPT; see
python/CMakeLists.txt). This times what crosses the boundary through both
kinds: Element records made from dictionaries and back, a plain text
function and a bound function called once per line, a declared operation
(the structured chunker) called on small lists, and the PDF loader over
real documents (Debian's documentation PDFs under /usr/share/doc, installed
by scripts/install-deps; none is committed; the repository's forty-page
fixture when none is found). Each side runs in a child process of its build,
pinned to the same core, the side that runs first alternating round by round
(bench/builds.py); the ratios are the earlier build's time / this build's,
min / median / max. "all cores" runs the same work on as many threads of one
process (--threads fewer on a shared machine), each build alike. The two
builds' answers are checked equal first: matches by their text, groups and
span, loaded pages without their load time.

    PYTHONPATH=build/python /usr/bin/python3 bench/binding_glue.py --before ../main/build/python
"""
import argparse
import glob
import os
import sys

from builds import build_ratios, child_seconds, this_build
from paired import report

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

CHILD = r'''
import hashlib, json, os, sys, threading, time
core, work, threads, *paths = sys.argv[1:]
os.sched_setaffinity(0, {int(core)} if threads == "1" else os.sched_getaffinity(0) | {int(core)})
from vorn_tessary.model import Element
from vorn_tessary.chunker.structured_element import StructuredElementChunker
from vorn_tessary.loader.pdf import MuPDFLoader
from vorn_tessary.parser.id_regulation import parser_utils

def rows(n):
    return [{"text": f"Paragraph {i} " + "word " * (i % 40), "structure": "paragraph",
             "metadata": {"source": "a.pdf", "source_type": "pdf", "page_number": i % 30 + 1,
                          "loaded_datetime": "2024-01-01 00:00:00", "file_id": "f", "k": [i, "x"]}}
            for i in range(n)]
ROWS = rows(4000)
SMALL = rows(40)
LINES = [f"Pasal {i}" if i % 7 == 0 else f"Halaman {i} dari 90" if i % 5 == 0 else f"line {i} of text"
         for i in range(20000)]
ELEMENT = SMALL[3]

def elements():
    return Element.to_list_dict(Element.from_list_dict(ROWS))
def calls():
    a = [parser_utils.is_page_boilerplate(l) for l in LINES]
    b = [parser_utils.match_article_header(l) for l in LINES]
    c = [parser_utils.is_page_boilerplate_element(ELEMENT) for _ in range(20000)]
    return [a, b, c]
def chunker():
    ch = StructuredElementChunker()
    return [ch.chunk(SMALL) for _ in range(150)]
def pdf():
    return [MuPDFLoader().load(p) for p in paths]
fn = {"elements": elements, "calls": calls, "chunker": chunker, "pdf": pdf}[work]
n = int(threads)

def plain(o):
    """A value for the answer: a match as its text, groups and span; anything
    else that JSON does not know fails rather than compare by its address."""
    if hasattr(o, "span") and hasattr(o, "groups"):
        return [o.group(0), o.groups(), o.span(), o.groupdict()]
    raise TypeError(f"binding_glue: no value to compare for {type(o).__name__}")

def answer(result):
    if work == "pdf":  # the load's clock time is the only field that may differ
        result = [[dict(e, metadata={k: v for k, v in e["metadata"].items() if k != "loaded_datetime"})
                   for e in doc] for doc in result]
    return json.dumps(result, default=plain, sort_keys=True)
if os.environ.get("VT_GLUE_ANSWER"):
    print(hashlib.sha256(answer(fn()).encode()).hexdigest())
    print(0.0)
    sys.exit()
fn()
start = time.perf_counter()
if n == 1:
    fn()
else:
    ts = [threading.Thread(target=fn) for _ in range(n)]
    for t in ts: t.start()
    for t in ts: t.join()
print(time.perf_counter() - start)
'''


def answer(pythonpath, args):
    os.environ["VT_GLUE_ANSWER"] = "1"
    try:
        import subprocess
        env = dict(os.environ, PYTHONPATH=pythonpath)
        out = subprocess.run([sys.executable, "-c", CHILD, str(max(os.sched_getaffinity(0))), *args],
                             env=env, check=True, capture_output=True, text=True).stdout
        return out.splitlines()[0]
    finally:
        del os.environ["VT_GLUE_ANSWER"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", required=True, help="the python folder of the earlier build")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--threads", type=int, default=0,
                    help="threads of the all-cores runs (default: one per core this process may use)")
    opts = ap.parse_args()
    before, after = os.path.abspath(opts.before), this_build()
    pdfs = sorted(glob.glob("/usr/share/doc/**/*.pdf", recursive=True))[:3] or \
        [os.path.join(ROOT, "testdata", "pdf", "forty_pages.pdf")]
    cores = opts.threads or len(os.sched_getaffinity(0))
    print(f"before: {before}\nafter: {after}\nPDFs: {', '.join(pdfs)}")
    for work in ("elements", "calls", "chunker", "pdf"):
        args = [work, "1", *pdfs]
        if answer(before, args) != answer(after, args):
            sys.exit(f"binding_glue: the two builds answer {work} differently")
        print(report(f"{work}, 1 thread of 1 process each, one core (before / after)",
                     build_ratios(before, after, CHILD, args, opts.rounds)))
        if cores > 1:
            print(report(f"{work}, {cores} threads of 1 process each, all cores (before / after)",
                         build_ratios_all(before, after, [work, str(cores), *pdfs], opts.rounds)))


def build_ratios_all(before, after, args, rounds):
    ratios = []
    for r in range(rounds):
        order = (after, before) if r % 2 == 0 else (before, after)
        t = {side: child_seconds(side, CHILD, args, max(os.sched_getaffinity(0))) for side in order}
        ratios.append(t[before] / t[after])
    return ratios


if __name__ == "__main__":
    main()
