#!/usr/bin/env python3
"""The PDF table loaders against pdfplumber, tabula-py and camelot.

Writes a 50-page table-heavy PDF (testdata/pdftables/make_fixtures.py bench:
two ruled tables per page, one with a merged header cell), checks that our
grids equal the peers' where they are comparable, then prints the paired
ratios of alternating rounds (bench/paired.py: min / median / max) on one
core and on all cores (ours: one thread per copy of the file; the peers:
one process per copy).

    py=$(scripts/test-venv)
    PYTHONPATH=build/python $py bench/pdf_tables.py
    PYTHONPATH=build/python $py bench/pdf_tables.py --real DIR
        TabulaLoader against tabula-py alone, on the real PDFs that
        testdata/pdftables/real_pdfs.py fetched into DIR (its held-out
        packages): the file with the most pages among those whose every
        table both give alike, read page by page as the loader reads it.

Peers: pdfplumber's find_tables/extract_tables with the loader's settings
(PDFPlumberLoader) and with its defaults (TextInjectPDFPlumberLoader, whose
cells take the words of PDFMinerWordLoader), tabula-py's read_pdf (lattice
and stream) and camelot's lattice read_pdf. tabula-py runs tabula-java in
one JVM per process through jpype, started before any timing; a tabula-py
that falls back to a java process per call is an error, as is a missing
peer.
"""
import multiprocessing
import os
import subprocess
import sys
import tempfile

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

sys.path.append(HERE)  # after pdfminer is imported: bench/pdfminer.py no longer hides it
from paired import one_core_and_all, report  # noqa: E402


CORES = len(os.sched_getaffinity(0))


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


def compare(name, path, paths, ours_fn, peer_fn, rounds=3):
    """Paired rounds of `ours_fn` against `peer_fn`: over `path` on one core,
    then over every path, ours on one thread per path and the peer on one
    process per path (the pools warm, every worker and its JVM started)."""
    # The peer's processes are spawned: a process forked after this one
    # started tabula-py's JVM would call into a JVM it does not have.
    one, many = one_core_and_all(ours_fn, peer_fn, path, paths, rounds,
                                 multiprocessing.get_context("spawn"))
    print(report(f"{name}: 1 thread vs 1 process, one core", one))
    print(report(f"{name}: {len(paths)} threads vs {len(paths)} processes", many))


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

        what = f"{pages} pages"
        compare(f"PDFPlumberLoader vs pdfplumber extract_tables, {what}", path, copies,
                plumber.load, oracle.plumber_loader)
        compare(f"TextInjectPDFPlumberLoader vs pdfplumber extract_tables (defaults), {what}",
                path, copies, inject.load, plumber_default)
        compare(f"PDFPlumberLoader vs camelot lattice, {what}", path, copies, plumber.load,
                camelot_lattice)

        loader = TabulaLoader()
        require_one_jvm(path)
        peer = [oracle.tabula_grid(t) for t in tabula_guess(path)]
        assert [g for _, g in grids(loader.load(path))] == [g for g in peer if g], \
            "TabulaLoader differs"
        print(f"checked: {len(peer)} tables equal to tabula-py's read_pdf (its guessing mode)")
        for label, fn in (("guess", tabula_guess), ("lattice", tabula_lattice),
                          ("stream", tabula_stream)):
            compare(f"TabulaLoader vs tabula-py read_pdf {label}, {what}", path, copies,
                    loader.load, fn)


def real(folder):
    import real_pdfs
    loader = TabulaLoader()
    agreeing = []
    for path in real_pdfs.pdfs(folder, "held-out"):
        theirs = oracle.tabula_loader(path)
        ours = loader.load(path)
        if theirs and len(ours) == len(theirs) and all(oracle.same(o, t) for o, t in zip(ours, theirs)):
            with pdfplumber.open(path) as pdf:
                agreeing.append((len(pdf.pages), path, len(theirs)))
    if not agreeing:
        sys.exit("no real PDF whose tables TabulaLoader and tabula-py give alike")
    pages, path, tables = max(agreeing)
    print(f"checked: {len(agreeing)} real PDFs whose tables equal tabula-py's; timing "
          f"{os.path.basename(path)} ({pages} pages, {tables} tables)")
    require_one_jvm(path)
    with tempfile.TemporaryDirectory() as tmp:
        copies = [path]
        for i in range(1, CORES):
            copy = os.path.join(tmp, f"copy{i}.pdf")
            os.symlink(path, copy)
            copies.append(copy)
        compare(f"TabulaLoader vs tabula-py read_pdf per page, {os.path.basename(path)}", path,
                copies, loader.load, oracle.tabula_loader)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--real":
        real(sys.argv[2])
    elif len(sys.argv) == 1:
        main()
    else:
        sys.exit(__doc__)
