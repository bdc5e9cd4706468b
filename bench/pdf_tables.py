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
        table both give alike, read whole and page by page.

TabulaLoader runs tabula-java in its resident workers (their start is
left out of the timing, as tabula-py's JVM start is): against read_pdf
on the whole document (pages="all"), page by page (one read_pdf call per
page, as the loader's own rules count them) and on a one-page document;
the workers' resident memory is printed at the end.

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


def tabula_first_page(path):
    return tabula.read_pdf(path, pages=1, output_format="json", multiple_tables=True, silent=True)


def worker_memory():
    """The resident and peak resident memory of TabulaLoader's workers, in MiB."""
    from vorn_tessary._native import _testing
    out = []
    for pid in _testing.tabula_worker_pids():
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f)
        out.append((int(fields["VmRSS"].split()[0]) // 1024, int(fields["VmHWM"].split()[0]) // 1024))
    return "; ".join(f"{rss} MiB resident (peak {hwm} MiB)" for rss, hwm in out)


def one_page_copies(path, tmp):
    """The first page of `path` as a PDF of its own, and its hard links
    for the other cores."""
    one = os.path.join(tmp, "one_page.pdf")
    subprocess.run(["/usr/bin/python3", "-c",
                    "import fitz, sys; d = fitz.open(sys.argv[1]); d.select([0]); d.save(sys.argv[2])",
                    path, one], check=True)
    copies = [one]
    for i in range(1, CORES):
        copy = os.path.join(tmp, f"one_page{i}.pdf")
        os.link(one, copy)
        copies.append(copy)
    return one, copies


def compare_tabula(label, path, copies, loader, tmp):
    """TabulaLoader against tabula-py's guessing mode over `path`: the
    whole document in one read_pdf call, one call per page, and a one-page
    document; answers compared first."""
    peer = [oracle.tabula_grid(t) for t in tabula_guess(path)]
    assert [g for _, g in grids(loader.load(path))] == [g for g in peer if g], "TabulaLoader differs"
    print(f"checked: {len(peer)} tables equal to tabula-py's read_pdf (its guessing mode)")
    start = tabula_start(loader, path)
    compare(f"TabulaLoader vs tabula-py read_pdf, whole document, {label}", path, copies,
            loader.load, tabula_guess, start=start)
    compare(f"TabulaLoader vs tabula-py read_pdf page by page, {label}", path, copies,
            loader.load, oracle.tabula_loader, start=start)
    print(f"  TabulaLoader's workers after them: {worker_memory()}")
    one, one_copies = one_page_copies(path, tmp)
    first = [oracle.tabula_grid(t) for t in tabula_first_page(one)]
    assert [g for _, g in grids(loader.load(one))] == [g for g in first if g], "TabulaLoader differs"
    compare("TabulaLoader vs tabula-py read_pdf, one page per call", one, one_copies, loader.load,
            tabula_first_page, start=start)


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


def restart_tabula_workers():
    """TabulaLoader's workers stopped, so that the next loads start theirs
    on the cores this thread may run on now."""
    from vorn_tessary._native import _testing
    _testing.set_tabula_worker()


def tabula_start(loader, path):
    """What starts TabulaLoader's workers where a part of the timing runs
    (one core, then all), warm before it."""
    def start():
        restart_tabula_workers()
        for _ in range(3):
            loader.load(path)
    return start


def compare(name, path, paths, ours_fn, peer_fn, rounds=3, start=None):
    """Paired rounds of `ours_fn` against `peer_fn`: over `path` on one core
    (every thread of this process, tabula-py's JVM's own included), then
    over every path, ours on one thread per path and the peer on one
    process per path (the pools warm, every worker and its JVM started)."""
    # The peer's processes are spawned: a process forked after this one
    # started tabula-py's JVM would call into a JVM it does not have.
    one, many = one_core_and_all(ours_fn, peer_fn, path, paths, rounds,
                                 multiprocessing.get_context("spawn"), start, every_thread=True)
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
        compare_tabula(what, path, copies, loader, tmp)
        for label, fn in (("lattice", tabula_lattice), ("stream", tabula_stream)):
            compare(f"TabulaLoader vs tabula-py read_pdf {label}, {what}", path, copies,
                    loader.load, fn, start=tabula_start(loader, path))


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
        compare_tabula(f"{os.path.basename(path)}, {pages} pages", path, copies, loader, tmp)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--real":
        real(sys.argv[2])
    elif len(sys.argv) == 1:
        main()
    else:
        sys.exit(__doc__)
