"""IDRegulationParser over a 1,000-page regulation made from the corpus:
the loaded elements of pp_21_2024_arsip_digital with its second page (body
articles) repeated until the document has 1,000 pages.

    PYTHONPATH=build/python /usr/bin/python3 bench/id_regulation_parser.py [pages]

Before timing, the tags of the long document are checked against the
corpus's expected tags, page for page (each repeated page must be tagged as
the original page is). Then the whole parse, from loaded elements to tagged
elements, is timed on one thread and on a thread per core (one document per
thread; the parse releases the GIL).

There is no Python peer: the only tool that does this job is the reference
implementation of this parser, which this project does not run.
"""
import concurrent.futures
import copy
import json
import os
import pathlib
import sys
import time

from vorn_tessary.parser.id_regulation import IDRegulationParser

PAGES = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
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


def main():
    elements, want = long_document(PAGES)
    parser = IDRegulationParser()
    got = [e["metadata"]["regulation_structure"] for e in parser.parse(elements)]
    assert got == want, next(i for i, (a, b) in enumerate(zip(got, want)) if a != b)
    one = min(timed(lambda: parser.parse(elements)) for _ in range(3))
    print(f"parse a {PAGES}-page regulation ({len(elements)} elements), ours 1 thread: "
          f"{PAGES / one:.0f} pages/s ({one:.2f} s); no Python peer")
    cores = os.cpu_count() or 1
    with concurrent.futures.ThreadPoolExecutor(cores) as pool:
        wall = min(timed(lambda: list(pool.map(lambda _: parser.parse(elements), range(cores)))) for _ in range(2))
    print(f"parse {cores} such regulations, ours {cores} threads: {cores * PAGES / wall:.0f} pages/s "
          f"({wall:.2f} s); no Python peer")


if __name__ == "__main__":
    main()
