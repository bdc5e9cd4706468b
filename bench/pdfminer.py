#!/usr/bin/python3
"""PDFMinerLoader against pdfminer.six's extract_pages doing the same work.

Writes a 60-page text PDF (reportlab: headings, justified paragraphs in two
fonts, a two-column stretch), then loads it with PDFMinerLoader and with
extract_pages plus the loader's rules (testdata/pdfminer/oracle.py), checks
that both give the same elements and prints the paired ratios of
alternating rounds (bench/paired.py), this process pinned to one core.

    PYTHONPATH=build/python /usr/bin/python3 bench/pdfminer.py
"""
import os
import random
import sys
import tempfile

# This file's own name would hide the pdfminer package.
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:] = [p for p in sys.path if os.path.abspath(p or ".") != HERE]

from pdfminer.high_level import extract_pages
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import getSampleStyleSheet
from reportlab.platypus import BaseDocTemplate, Frame, PageTemplate, Paragraph

sys.path.insert(0, os.path.join(HERE, "..", "testdata", "pdfminer"))
import oracle  # noqa: E402

from vorn_tessary.loader.pdf import PDFMinerLoader  # noqa: E402

sys.path.insert(0, HERE)
from paired import one_core, paired_ratios, report  # noqa: E402

PAGES = 60
WORDS = ("peraturan menteri keuangan tentang tata cara pengenaan pajak atas penghasilan "
         "report revenue growth quarter region office partner budget analysis table figure "
         "section article clause paragraph schedule annex amendment").split()


def make_pdf(path):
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


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "bench.pdf")
        make_pdf(path)
        pages = sum(1 for _ in extract_pages(path))
        assert pages >= 50, pages

        ours = PDFMinerLoader().load(path)
        peer = oracle.paragraph_elements(list(extract_pages(path)))

        ours_flat = [dict(e["metadata"], text=e["text"]) for e in ours]
        agree = oracle.matched(ours_flat, peer)
        assert agree == len(peer) == len(ours), (agree, len(peer), len(ours))
        with one_core():
            r = paired_ratios(lambda: PDFMinerLoader().load(path),
                              lambda: oracle.paragraph_elements(list(extract_pages(path))), 3)
        print(report(f"pdfminer paragraphs, {pages} pages, {len(peer)} elements, ours 1 thread vs "
                     "extract_pages 1 process, one core", r))


if __name__ == "__main__":
    main()
