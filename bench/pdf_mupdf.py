#!/usr/bin/python3
"""MuPDFLoader and MuPDFSpanLoader against the same loading rules run over
python3-fitz's "dict" extraction (same MuPDF), on a 60-page text PDF made
here with reportlab (or on a PDF given as the first argument). Then:
- MuPDFLoader against MuPDF's own structured-text extraction in C
  (bench/mupdf_stext.c, compiled here, doing the same image work: each
  image decoded, encoded as PNG and as Base64 once, and a page without text
  rendered as a picture; and reading each page's links), both pinned to one
  core, rounds alternated, on the generated PDF and on the real manuals of
  Debian's documentation packages (fetched here with `apt-get download`
  into ~/.cache/vorn_tessary/manuals, never committed);
- 30 small PDFs on every core: ours from as many caller threads in one
  process, PyMuPDF from as many processes;
- peak memory (max RSS of a fresh process) loading a 5,000-page PDF, ours
  against PyMuPDF.

    PYTHONPATH=build/python /usr/bin/python3 bench/pdf_mupdf.py [file.pdf]

Ours reads a document's pages on up to 8 threads (as many as the process
may use and no more than one per two pages) while cores are idle; the C
comparison pins both sides to one core, so ours reads on one thread there.
    ... bench/pdf_mupdf.py --c-share   # only the C comparisons
"""
import concurrent.futures
import multiprocessing
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "pdf"))

import fitz  # noqa: E402
from compare_fitz import agreement, fitz_elements  # noqa: E402

from vorn_tessary.loader.pdf import MuPDFLoader, MuPDFSpanLoader  # noqa: E402
from paired import paired_ratios, report  # noqa: E402

PAGES = 60
WORDS = ("regulation article clause paragraph ministry decree annex elucidation "
         "archive digital record retention schedule classification review "
         "government agency public information management").split()


def make_text_pdf(path, pages=None):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    rnd = random.Random(7)
    c = canvas.Canvas(path, pagesize=A4)
    for p in range(pages or PAGES):
        c.setFont("Helvetica-Bold", 16)
        c.drawString(72, 790, f"Chapter {p + 1}")
        y = 760
        for para in range(6):
            c.setFont("Helvetica-Bold" if para == 0 else "Helvetica", 10)
            for _ in range(7):
                c.drawString(72, y, " ".join(rnd.choice(WORDS) for _ in range(11)))
                y -= 13
            y -= 8
        c.linkURL("https://example.com/%d" % p, (72, y + 20, 200, y + 34), relative=0)
        c.showPage()
    c.save()


ONE = "1 thread, 1 process"
MUPDF_LIBS = ["-lmupdf", "-lmupdf-third", "-lmujs", "-lgumbo", "-lopenjp2", "-ljbig2dec", "-ljpeg",
              "-lz", "-lm", "-lfreetype", "-lharfbuzz"]


def manuals():
    """The PDF manuals of Debian's documentation packages (`peers.manual_tree`)."""
    from peers import manual_tree
    tree = manual_tree()
    found = {}
    for root, _, files in os.walk(tree):
        for f in files:
            full = os.path.join(root, f)
            if f.endswith(".pdf.gz"):
                if os.path.islink(full):  # gunzip refuses links; the file they name is met too
                    continue
                plain = full[:-3]
                if not os.path.exists(plain):
                    subprocess.run(["gunzip", "-k", full], check=True)
                full, f = plain, f[:-3]
            # Real manuals only: not the links and stubs of a few bytes, and a
            # file shipped twice under two names once.
            if f.endswith(".pdf") and not os.path.islink(full) and os.path.getsize(full) > 50_000:
                found.setdefault(os.path.getsize(full), full)
    return sorted(found.values(), key=os.path.getsize)


def build_c_baseline(tmp):
    cc = shutil.which("cc") or sys.exit("the C baseline needs a C compiler (cc)")
    exe = os.path.join(tmp, "mupdf_stext")
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "mupdf_stext.c")
    subprocess.run([cc, "-O2", src, *MUPDF_LIBS, "-o", exe], check=True)
    return exe


_OURS_WORKER = """
import sys, time
from vorn_tessary.loader.pdf import MuPDFLoader
loader = MuPDFLoader()
for line in sys.stdin:
    t, c = time.perf_counter(), time.process_time()
    n = len(loader.load(line.strip()))
    print(time.perf_counter() - t, n, time.process_time() - c, flush=True)
"""


def peer_elements(path):
    """fitz_elements, where a character the PDF maps to half of a UTF-16
    surrogate pair (text UTF-8 cannot hold) reads U+FFFD, as ours gives it."""
    elements = fitz_elements(path, spans=False)
    for e in elements:
        e["text"] = re.sub("[\ud800-\udfff]", "\ufffd", e["text"])
    return elements


def c_share(exe, paths, rounds=5):
    """MuPDFLoader against the C extraction with the same image work, both
    pinned to one core (the same one), rounds alternated; per file the paired
    ratios C time / our time (min, median, max), on the clock on the wall
    and on each process's CPU time (which other processes sharing the core
    on a busy machine do not lengthen)."""
    core = str(sorted(os.sched_getaffinity(0))[-1])
    ours = subprocess.Popen(["taskset", "-c", core, sys.executable, "-c", _OURS_WORKER],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                            env=os.environ)

    def our_time(path):
        ours.stdin.write(path + "\n")
        ours.stdin.flush()
        wall, _, cpu = ours.stdout.readline().split()
        return float(wall), float(cpu)

    def c_run(path):
        out = subprocess.run(["taskset", "-c", core, exe, path, "1", "images"], check=True,
                             capture_output=True, text=True).stdout.split()
        return int(out[0]), int(out[4]), int(out[5]), (float(out[3]), float(out[7]))

    shares = []
    try:
        for path in paths:
            pages = fitz.open(path).page_count
            c_pages, images, rendered, _ = c_run(path)
            assert c_pages == pages, (path, c_pages, pages)
            agree, total = agreement(MuPDFLoader().load(path), peer_elements(path))
            assert agree == total, f"{path}: only {agree} of {total} elements agree"
            our_time(path)  # warm: fonts of the first use
            wall, cpu = [], []
            for r in range(rounds):
                if r % 2:
                    o, c = our_time(path), c_run(path)[3]
                else:
                    c = c_run(path)[3]
                    o = our_time(path)
                wall.append(c[0] / o[0])
                cpu.append(c[1] / o[1])
            wall.sort()
            cpu.sort()
            shares.append((statistics.median(wall), statistics.median(cpu)))
            print(f"  {os.path.basename(path)} ({pages} pages, {images} images, "
                  f"{rendered} pages without text rendered), ours 1 thread in 1 process vs C "
                  f"1 thread in 1 process, both pinned to one core: "
                  f"{wall[0]:.0%} / {statistics.median(wall):.0%} / {wall[-1]:.0%} wall, "
                  f"{cpu[0]:.0%} / {statistics.median(cpu):.0%} / {cpu[-1]:.0%} CPU time",
                  flush=True)
    finally:
        ours.stdin.close()
        ours.wait()
    return shares


def print_c_share(exe, paths, what):
    print(f"MuPDFLoader (1 thread, 1 process, pinned) as a share of MuPDF's C extraction with "
          f"the same image work (1 thread, 1 process, the same core), {what}; "
          f"paired rounds min / median / max (load average {os.getloadavg()[0]:.1f}):")
    shares = c_share(exe, paths)
    for i, clock in enumerate(("wall", "CPU time")):
        print(f"  median over files (ours 1 thread, 1 process vs C 1 thread, 1 process, pinned), "
              f"{clock}: {statistics.median(s[i] for s in shares):.0%}, "
              f"lowest file {min(s[i] for s in shares):.0%}")


def _peer_load(path):
    return len(fitz_elements(path, spans=False, chars_text=False))


def many_small(tmp):
    """30 small PDFs on every core: ours from N caller threads, PyMuPDF from N processes."""
    cores = len(os.sched_getaffinity(0))
    paths = []
    for i in range(30):
        p = os.path.join(tmp, f"small{i}.pdf")
        make_text_pdf(p, pages=3 + i % 5)
        paths.append(p)
    loader = MuPDFLoader()
    assert [len(loader.load(p)) for p in paths] == [_peer_load(p) for p in paths]
    with concurrent.futures.ThreadPoolExecutor(cores) as threads, \
            multiprocessing.get_context("fork").Pool(cores) as procs:
        procs.map(_peer_load, paths[:cores])  # warm the workers
        ratios = paired_ratios(lambda: list(threads.map(loader.load, paths)),
                               lambda: procs.map(_peer_load, paths), 25)
    print(report(f"MuPDFLoader, 30 small PDFs: ours ({cores} caller threads, 1 process; a "
                 f"document's pages may use idle cores) vs PyMuPDF ({cores} processes, 1 thread "
                 "each)", ratios))


_CHILD = """
import sys
sys.path.insert(0, {here!r})
path = {path!r}
if {ours!r}:
    from vorn_tessary.loader.pdf import MuPDFLoader
    n = len(MuPDFLoader().load(path))
else:
    from compare_fitz import fitz_elements
    n = len(fitz_elements(path, spans=False, chars_text=False))
# The peak of this process's own memory: ru_maxrss would also count the
# parent's, which a child started with vfork inherits across exec.
hwm = next(int(line.split()[1]) for line in open("/proc/self/status") if line.startswith("VmHWM:"))
print(n, hwm)
"""


def peak_memory(tmp, pages=5000):
    path = os.path.join(tmp, f"text{pages}.pdf")
    make_text_pdf(path, pages=pages)
    here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "pdf")
    rows = {}
    for ours in (True, False):
        code = _CHILD.format(here=here, path=path, ours=ours)
        out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True,
                             text=True, env=os.environ).stdout.split()
        rows[ours] = (int(out[0]), int(out[1]) / 1024)
    assert rows[True][0] == rows[False][0], rows
    threads = min(8, len(os.sched_getaffinity(0)), (pages + 1) // 2)
    print(f"MuPDFLoader peak memory, {pages:,} pages: ours {rows[True][1]:.0f} MB "
          f"(up to {threads} page threads, 1 process) vs "
          f"PyMuPDF {rows[False][1]:.0f} MB ({ONE}): x{rows[True][1] / rows[False][1]:.2f} of the peer's")


def main():
    if sys.argv[1:] == ["--c-share"]:
        with tempfile.TemporaryDirectory() as tmp:
            exe = build_c_baseline(tmp)
            generated = os.path.join(tmp, "text60.pdf")
            make_text_pdf(generated)
            print_c_share(exe, [generated], "the generated PDF")
            print_c_share(exe, manuals(), "Debian's manuals")
        return
    with tempfile.TemporaryDirectory() as tmp:
        path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tmp, "text60.pdf")
        if len(sys.argv) <= 1:
            make_text_pdf(path)
        pages = fitz.open(path).page_count
        cores = len(os.sched_getaffinity(0))
        threads = min(8, cores, (pages + 1) // 2)
        ours_side = f"up to {threads} page thread{'s' if threads > 1 else ''}, 1 process"
        for name, loader, spans in (("MuPDFLoader", MuPDFLoader(), False),
                                    ("MuPDFSpanLoader", MuPDFSpanLoader(), True)):
            agree, total = agreement(loader.load(path), fitz_elements(path, spans=spans))
            assert agree == total, f"{name}: only {agree} of {total} elements agree"
            ratios = paired_ratios(lambda: loader.load(path),
                                   lambda: fitz_elements(path, spans=spans, chars_text=False), 7)
            print(report(f"{name} ({ours_side}) vs python3-fitz dict ({ONE}) ({pages} pages, "
                         f"{total} elements)", ratios))
        exe = build_c_baseline(tmp)
        print_c_share(exe, [path], "the generated PDF" if len(sys.argv) <= 1 else path)
        print_c_share(exe, manuals(), "Debian's manuals")
        if cores > 1:
            many_small(tmp)
        peak_memory(tmp)


if __name__ == "__main__":
    main()
