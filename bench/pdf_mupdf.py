#!/usr/bin/python3
"""MuPDFLoader and MuPDFSpanLoader against the same loading rules run over
python3-fitz's "dict" extraction (same MuPDF), on a 60-page text PDF made
here with reportlab (or on a PDF given as the first argument).

    PYTHONPATH=build/python /usr/bin/python3 bench/pdf_mupdf.py [file.pdf]
"""
import os
import random
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata", "pdf"))

import fitz  # noqa: E402
from compare_fitz import agreement, fitz_elements  # noqa: E402

from vorn_tessary.loader.pdf import MuPDFLoader, MuPDFSpanLoader  # noqa: E402

PAGES = 60
WORDS = ("regulation article clause paragraph ministry decree annex elucidation "
         "archive digital record retention schedule classification review "
         "government agency public information management").split()


def make_text_pdf(path):
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas

    rnd = random.Random(7)
    c = canvas.Canvas(path, pagesize=A4)
    for p in range(PAGES):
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


def best(fn, n=5):
    times = []
    for _ in range(n):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tmp, "text60.pdf")
        if len(sys.argv) <= 1:
            make_text_pdf(path)
        pages = fitz.open(path).page_count
        for name, loader, spans in (("MuPDFLoader", MuPDFLoader(), False),
                                    ("MuPDFSpanLoader", MuPDFSpanLoader(), True)):
            agree, total = agreement(loader.load(path), fitz_elements(path, spans=spans))
            assert agree == total, f"{name}: only {agree} of {total} elements agree"
            ours = best(lambda: loader.load(path))
            peer = best(lambda: fitz_elements(path, spans=spans))
            print(f"{name} vs python3-fitz dict ({pages} pages, {total} elements): "
                  f"x{peer / ours:.1f}, {pages / ours:.0f} pages/s "
                  f"(peer {pages / peer:.0f} pages/s)")


if __name__ == "__main__":
    main()
