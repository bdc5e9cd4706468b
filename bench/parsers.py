#!/usr/bin/python3
"""Structure parsing of a 2,000-page PDF element list: ours against the
same rules in plain Python (testdata/parser/pdf_rules.py).

The list is what a PDF block loader gives (running header and footer,
title, three heading sizes, body paragraphs, footnotes at the page foot, a
table under a caption paragraph every fifth page); both sides run the PDF
structure rules and then the default table captions. The answers are
checked to agree before anything is timed. One thread: one parse. All
cores: one document per core at once, ours on threads (the native parse
releases the GIL), the peer on processes.

    PYTHONPATH=build/python /usr/bin/python3 bench/parsers.py
"""
import os
import random
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                "testdata", "parser"))
import pdf_rules  # noqa: E402
from foundation import best  # noqa: E402
from vorn_tessary.parser import PipelineParser  # noqa: E402
from vorn_tessary.parser.document import PDFParser  # noqa: E402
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


def ours(elements):
    pipeline = PipelineParser()
    pipeline.add_parser(PDFParser())
    pipeline.add_parser(TableCaptionParser())
    return pipeline.parse(elements)


def peer(elements):
    return pdf_rules.parse_captions(pdf_rules.parse_pdf(elements))


def main():
    elements = document()
    mine, theirs = ours(elements), peer(elements)
    assert mine == theirs, "the two sides disagree"
    kinds = {}
    for e in mine:
        kinds[e["structure"]] = kinds.get(e["structure"], 0) + 1
    print(f"{PAGES:,} pages, {len(elements):,} elements: {kinds}")

    t_ours, t_peer = best(lambda: ours(elements), 5), best(lambda: peer(elements), 3)
    print(f"one thread (ours 1 thread, plain Python 1 process): x{t_peer / t_ours:.1f}, "
          f"ours {len(elements) / t_ours:,.0f} elements/s, plain Python "
          f"{len(elements) / t_peer:,.0f} elements/s")

    cores = os.cpu_count() or 1
    docs = [elements] * cores
    with ThreadPoolExecutor(cores) as threads:
        start = time.perf_counter()
        list(threads.map(ours, docs))
        t_ours_all = time.perf_counter() - start
    with ProcessPoolExecutor(cores) as procs:
        list(procs.map(peer, docs[:1]))  # start the workers before timing
        start = time.perf_counter()
        list(procs.map(peer, docs))
        t_peer_all = time.perf_counter() - start
    n = len(elements) * cores
    print(f"all cores (ours {cores} threads, plain Python {cores} processes): "
          f"x{t_peer_all / t_ours_all:.1f}, ours {n / t_ours_all:,.0f} elements/s, "
          f"plain Python {n / t_peer_all:,.0f} elements/s")


if __name__ == "__main__":
    main()
