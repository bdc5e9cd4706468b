#!/usr/bin/python3
"""Writes the PDF the cloud loaders' tests cut figures from.

Run with Debian's interpreter (python3-reportlab):
    /usr/bin/python3 testdata/cloud/make_fixtures.py
figures.pdf: three US-letter pages (612 x 792 points), each with a line of
text and one filled rectangle at a known place (top-left origin, inches):
page 1 red at x 1..3, y 1..2; page 2 blue at x 2..3, y 4..6; page 3 green
at x 0.5..1.5, y 0.5..1.5. The output is deterministic (reportlab's
invariant mode).
"""
import os

from reportlab import rl_config

rl_config.invariant = 1

from reportlab.pdfgen import canvas  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = 612, 792
FIGURES = [  # (colour, x0, y0, x1, y1) in inches from the top left
    ((1, 0, 0), 1, 1, 3, 2),
    ((0, 0, 1), 2, 4, 3, 6),
    ((0, 0.5, 0), 0.5, 0.5, 1.5, 1.5),
]


def main():
    c = canvas.Canvas(os.path.join(HERE, "figures.pdf"), pagesize=(WIDTH, HEIGHT))
    for number, (colour, x0, y0, x1, y1) in enumerate(FIGURES, 1):
        c.setFont("Helvetica", 12)
        c.drawString(72, 72 * 9, f"Text of page {number}")
        c.setFillColorRGB(*colour)
        c.rect(x0 * 72, HEIGHT - y1 * 72, (x1 - x0) * 72, (y1 - y0) * 72, stroke=0, fill=1)
        c.showPage()
    c.save()


if __name__ == "__main__":
    main()
