#!/usr/bin/env python3
"""The PDF table loaders against pdfplumber, tabula-py and camelot.

Writes a 50-page table-heavy PDF (testdata/pdftables/make_fixtures.py bench:
two ruled tables per page, one with a merged header cell), checks that our
grids equal the peers' where they are comparable, then prints best-of-N
ratios on one thread and on all cores (ours: one thread per copy of the
file; the peers: one process per copy).

    py=$(scripts/test-venv)
    PYTHONPATH=build/python $py bench/pdf_tables.py

Peers: pdfplumber's find_tables/extract_tables with the loader's settings
(PDFPlumberLoader) and with its defaults (TextInjectPDFPlumberLoader, whose
cells take the words of PDFMinerWordLoader), tabula-py's read_pdf (lattice
and stream) and camelot's lattice read_pdf. tabula-py runs tabula-java in
one JVM per process through jpype, started before any timing; a tabula-py
that falls back to a java process per call is an error, as is a missing
peer.
"""
import os
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

# bench/pdfminer.py would hide the pdfminer package.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]
ROOT = os.path.join(HERE, "..")
sys.path.insert(0, os.path.join(ROOT, "testdata", "pdftables"))

import pdfplumber  # noqa: E402  (peers: a missing one fails the run)
import tabula  # noqa: E402
import camelot  # noqa: E402

import oracle  # noqa: E402
from vorn_tessary.loader.pdf import (  # noqa: E402
    PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader)


CORES = len(os.sched_getaffinity(0))


def best(fn, repeat):
    times, result = [], None
    for _ in range(repeat):
        start = time.perf_counter()
        result = fn()
        times.append(time.perf_counter() - start)
    return min(times), result


def plumber_default(path):
    with pdfplumber.open(path) as pdf:
        return [page.extract_tables() for page in pdf.pages]


def tabula_guess(path):
    return tabula.read_pdf(path, pages="all", output_format="json", multiple_tables=True,
                           silent=True)


def tabula_lattice(path):
    return tabula.read_pdf(path, pages="all", lattice=True, output_format="json",
                           multiple_tables=True, silent=True)


def tabula_stream(path):
    return tabula.read_pdf(path, pages="all", stream=True, output_format="json",
                           multiple_tables=True, silent=True)


def require_one_jvm(path):
    """Starts tabula-py's JVM (jpype) in this process; fails when tabula-py
    would start a java process per call instead."""
    tabula_guess(path)
    vm = tabula.io._tabula_vm
    if not isinstance(vm, tabula.backend.TabulaVm) or not vm.tabula:
        sys.exit("tabula-py runs a java process per call: jpype is missing "
                 "(scripts/test-requirements.txt)")


def camelot_lattice(path):
    return [t.df.values.tolist() for t in camelot.read_pdf(path, pages="all", flavor="lattice")]


def on_all_cores(fn, paths, ours):
    """Wall time of `fn` over every path: threads for ours, processes for a peer."""
    pool = ThreadPoolExecutor if ours else ProcessPoolExecutor
    with pool(max_workers=len(paths)) as ex:
        list(ex.map(fn, paths))  # warm the pool: every worker (and its JVM) started
        start = time.perf_counter()
        list(ex.map(fn, paths))
        return time.perf_counter() - start


def report(name, pages, ours_t, peer_t, ours_all, peer_all, peer_name):
    print(f"{name}: 1 thread vs 1 process x{peer_t / ours_t:.1f} "
          f"({pages / ours_t:.0f} pages/s ours, {pages / peer_t:.1f} pages/s {peer_name}); "
          f"{CORES} threads vs {CORES} processes x{peer_all / ours_all:.1f}")


def grids(elements):
    return [(e["metadata"]["page_number"], e["metadata"]["raw_table"]) for e in elements]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "testdata", "pdftables",
                                                         "make_fixtures.py"), "bench", tmp],
                       check=True)
        path = os.path.join(tmp, "tables50.pdf")
        copies = [path]
        for i in range(1, CORES):
            copy = os.path.join(tmp, f"copy{i}.pdf")
            os.link(path, copy)
            copies.append(copy)
        with pdfplumber.open(path) as pdf:
            pages = len(pdf.pages)

        # Checked equal first.
        plumber = PDFPlumberLoader()
        ours = plumber.load(path)
        peer = oracle.plumber_loader(path)
        assert [(e["metadata"]["coordinates"], e["metadata"]["raw_table"]) for e in ours] == \
            [(t["coordinates"], t["raw_table"]) for t in peer], "PDFPlumberLoader differs"
        inject = TextInjectPDFPlumberLoader()
        injected = inject.load(path)
        assert grids(injected) == grids(ours), "TextInjectPDFPlumberLoader differs"
        cam = camelot_lattice(path)
        ours_cam = [[[c for c in row] for row in e["metadata"]["raw_table"]] for e in ours]
        same_cam = sum(1 for a, b in zip(cam, ours_cam) if oracle.trim(a) == b)
        print(f"checked: {len(ours)} tables equal to pdfplumber's and to the injected words; "
              f"{same_cam} of {len(cam)} equal to camelot's lattice grids")

        ours_t, _ = best(lambda: plumber.load(path), 5)
        peer_t, _ = best(lambda: oracle.plumber_loader(path), 2)
        report("PDFPlumberLoader vs pdfplumber extract_tables", pages, ours_t, peer_t,
               on_all_cores(plumber.load, copies, True),
               on_all_cores(oracle.plumber_loader, copies, False), "pdfplumber")

        ours_t, _ = best(lambda: inject.load(path), 5)
        peer_t, _ = best(lambda: plumber_default(path), 2)
        report("TextInjectPDFPlumberLoader vs pdfplumber extract_tables (defaults)", pages,
               ours_t, peer_t, on_all_cores(inject.load, copies, True),
               on_all_cores(plumber_default, copies, False), "pdfplumber")

        peer_t, _ = best(lambda: camelot_lattice(path), 1)
        ours_t, _ = best(lambda: plumber.load(path), 5)
        report("PDFPlumberLoader vs camelot lattice", pages, ours_t, peer_t,
               on_all_cores(plumber.load, copies, True),
               on_all_cores(camelot_lattice, copies, False), "camelot")

        loader = TabulaLoader()
        require_one_jvm(path)
        peer = [oracle.tabula_grid(t) for t in tabula_guess(path)]
        assert [g for _, g in grids(loader.load(path))] == [g for g in peer if g], \
            "TabulaLoader differs"
        print(f"checked: {len(peer)} tables equal to tabula-py's read_pdf (its guessing mode)")
        for label, fn in (("guess", tabula_guess), ("lattice", tabula_lattice),
                          ("stream", tabula_stream)):
            peer_t, _ = best(lambda: fn(path), 2)
            ours_t, _ = best(lambda: loader.load(path), 5)
            report(f"TabulaLoader vs tabula-py read_pdf {label}", pages, ours_t, peer_t,
                   on_all_cores(loader.load, copies, True),
                   on_all_cores(fn, copies, False), "tabula-py")


if __name__ == "__main__":
    main()
