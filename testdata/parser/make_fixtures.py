#!/usr/bin/python3
"""Writes the PDF the parser road is tested on.

Run with Debian's interpreter (python3-reportlab):
    /usr/bin/python3 testdata/parser/make_fixtures.py

structured_report.pdf, three A4 pages in the standard Helvetica faces:
a 20-point bold title, headings in three bold sizes (16, 13, 11), 10-point
body text, an 8-point running header and page footer on every page,
7-point footnotes at the foot of pages 1 and 2, and on page 2 a ruled
table right under the paragraph that captions it.
"""
import os

from reportlab.lib.pagesizes import A4
from reportlab.pdfgen import canvas

HERE = os.path.dirname(os.path.abspath(__file__))
WIDTH, HEIGHT = A4


class Page:
    def __init__(self, c, number):
        self.c, self.y = c, HEIGHT - 110
        c.setFont("Helvetica", 8)
        c.drawString(72, HEIGHT - 40, "Northwind Annual Report 2026")
        c.drawString(WIDTH - 110, 40, f"Page {number}")

    def text(self, font, size, lines, gap_after):
        self.c.setFont(font, size)
        for line in lines:
            self.c.drawString(72, self.y, line)
            self.y -= size * 1.25
        self.y -= gap_after

    def heading(self, size, text):
        self.text("Helvetica-Bold", size, [text], 10)

    def body(self, *lines):
        self.text("Helvetica", 10, lines, 14)

    def footnote(self, text):
        self.c.setFont("Helvetica", 7)
        self.c.drawString(72, 80, text)


def table(c, top, rows, widths):
    """A ruled grid with its top-left corner at (72, top)."""
    height = 18
    x0, y0 = 72, top
    c.setLineWidth(0.8)
    xs = [x0]
    for w in widths:
        xs.append(xs[-1] + w)
    for i in range(len(rows) + 1):
        c.line(x0, y0 - i * height, xs[-1], y0 - i * height)
    for x in xs:
        c.line(x, y0, x, y0 - len(rows) * height)
    c.setFont("Helvetica", 10)
    for i, row in enumerate(rows):
        for j, cell in enumerate(row):
            c.drawString(xs[j] + 4, y0 - i * height - 13, cell)
    return y0 - len(rows) * height


def structured_report():
    c = canvas.Canvas(os.path.join(HERE, "structured_report.pdf"), pagesize=A4, invariant=1)
    p = Page(c, 1)
    p.text("Helvetica-Bold", 20, ["Annual Report"], 16)
    p.heading(16, "1 Overview")
    p.body("The company grew in every region this year, led by new",
           "partners in the north and steady demand in the south.")
    p.heading(13, "1.1 Markets")
    p.body("Three markets carried most of the growth.1")
    p.heading(11, "1.1.1 North")
    p.body("Sales in the north doubled after the new depot opened.")
    p.footnote("1 Figures are unaudited.")
    c.showPage()

    p = Page(c, 2)
    p.heading(13, "1.2 Revenue")
    p.body("Table 1. Revenue by region in thousands.")
    p.y = table(c, p.y + 4, [["Region", "Revenue"], ["North", "120"], ["South", "95"]],
                [120, 90]) - 24
    p.body("Revenue rose by a fifth overall.2")
    p.footnote("2 Compared with the previous year.")
    c.showPage()

    p = Page(c, 3)
    p.heading(16, "2 Outlook")
    p.body("We expect the northern depot to serve two more regions.")
    c.showPage()
    c.save()


if __name__ == "__main__":
    structured_report()
