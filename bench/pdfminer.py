#!/usr/bin/env python3
"""PDFMinerLoader and PDFMinerWordLoader against pdfminer.six 20260107 (the
test venv's pin) doing the same work: extract_pages plus the loaders' rules
(testdata/pdfminer/oracle.py).

Writes a 60-page text PDF (reportlab, run by Debian's interpreter: headings,
justified paragraphs in two fonts, a two-column stretch), checks that both
sides give the same elements, then prints the paired ratios of alternating
rounds (bench/paired.py: min / median / max) on one core (ours: 1 thread,
the peer: 1 process) and on all cores (ours: one thread per copy of the
file; the peer: one process per copy). PDFs named on the command line (real
documents, e.g. from `python3 bench/peers.py manuals`) are measured the
same way after it.

    py=$(scripts/test-venv)
    PYTHONPATH=build/python $py bench/pdfminer.py [PDF...]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

# This file's own name would hide the pdfminer package.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

if sys.argv[1:2] != ["make"]:
    import pdfminer  # noqa: E402  (the peer: a missing or other version fails the run)
    if pdfminer.__version__ != "20260107":
        sys.exit(f"benchmark peer pdfminer.six is {pdfminer.__version__}, expected 20260107 "
                 "(run with the python of scripts/test-venv)")
    from pdfminer.high_level import extract_pages  # noqa: E402

    sys.path.insert(0, os.path.join(HERE, "..", "testdata", "pdfminer"))
    import oracle  # noqa: E402

    from vorn_tessary.loader.pdf import PDFMinerLoader, PDFMinerWordLoader  # noqa: E402

    sys.path.insert(0, HERE)
    from paired import one_core_and_all, report  # noqa: E402

CORES = len(os.sched_getaffinity(0))
PAGES = 60
WORDS = ("peraturan menteri keuangan tentang tata cara pengenaan pajak atas penghasilan "
         "report revenue growth quarter region office partner budget analysis table figure "
         "section article clause paragraph schedule annex amendment").split()


def make_pdf(path):
    from reportlab.lib.pagesizes import A4
    from reportlab.lib.styles import getSampleStyleSheet
    from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph
    rng = random.Random(7)
    styles = getSampleStyleSheet()
    story = []
    doc = BaseDocTemplate(path, pagesize=A4)
    one = Frame(doc.leftMargin, doc.bottomMargin, doc.width, doc.height, id="one")
    half = doc.width / 2 - 6
    left = Frame(doc.leftMargin, doc.bottomMargin, half, doc.height, id="left")
    right = Frame(doc.leftMargin + half + 12, doc.bottomMargin, half, doc.height, id="right")
    doc.addPageTemplates([PageTemplate("one", [one]), PageTemplate("two", [left, right])])
    n = 0
    while True:
        story.append(Paragraph("Section %d: %s" % (n + 1, " ".join(rng.sample(WORDS, 4))),
                               styles["Heading2"]))
        for _ in range(4):
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(40, 90)))
            story.append(Paragraph(text, styles["BodyText" if n % 3 else "Italic"]))
        n += 1
        if n > PAGES * 2:
            break
    doc.build(story)


def peer_paragraphs(path):
    return oracle.paragraph_elements(list(extract_pages(path)))


def peer_words(path):
    return oracle.word_elements(list(extract_pages(path)))


def ours_paragraphs(path):
    return PDFMinerLoader().load(path)


def ours_words(path):
    return PDFMinerWordLoader().load(path)


KINDS = (("paragraphs", ours_paragraphs, peer_paragraphs),
         ("words", ours_words, peer_words))


def check_equal(path):
    """Both sides' elements, which must agree one for one, every value equal."""
    for kind, ours_fn, peer_fn in KINDS:
        ours = [dict(e["metadata"], text=e["text"]) for e in ours_fn(path)]
        peer = peer_fn(path)
        agree = oracle.matched(ours, peer)
        assert agree == len(peer) == len(ours), (path, kind, agree, len(peer), len(ours))


def measure(label, path, copies, rounds):
    for kind, ours_fn, peer_fn in KINDS:
        one, many = one_core_and_all(ours_fn, peer_fn, path, copies, rounds)
        print(report(f"{kind}, {label}: ours 1 thread vs extract_pages 1 process, one core", one))
        print(report(f"{kind}, {label}: ours {len(copies)} threads vs extract_pages "
                     f"{len(copies)} processes, all cores", many), flush=True)


def with_copies(tmp, path):
    copies = [path]
    for i in range(1, CORES):
        copy = os.path.join(tmp, f"copy{i}-{os.path.basename(path)}")
        shutil.copyfile(path, copy)
        copies.append(copy)
    return copies


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.pdf")
        subprocess.run(["/usr/bin/python3", os.path.abspath(__file__), "make", path], check=True)
        pages = sum(1 for _ in extract_pages(path))
        assert pages >= 50, pages
        check_equal(path)
        measure(f"{pages}-page generated PDF", path, with_copies(tmp, path), 3)
        for real in sys.argv[1:]:
            check_equal(real)
            pages = sum(1 for _ in extract_pages(real))
            measure(f"{os.path.basename(real)} ({pages} pages)", real,
                    with_copies(tmp, os.path.abspath(real)), 3)


if __name__ == "__main__":
    if sys.argv[1:2] == ["make"]:
        make_pdf(sys.argv[2])
    else:
        main()
