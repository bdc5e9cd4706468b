#!/usr/bin/python3
"""Writes made-up service manuals as PDFs (reportlab): numbered chapter and
section headings, body paragraphs, a ruled table in every chapter, and a
running header and footer on each page. The same seed gives the same file.

    examples/make_sample_pdf.py sample.pdf                   # the 4-page sample
    examples/make_sample_pdf.py big.pdf --pages 500          # 500 pages
    examples/make_sample_pdf.py --folder DIR --files 30 --pages 300 --broken 1

With --folder it writes FILES manuals of PAGES pages each (seeds
1..FILES) and, with --broken N, damages N of them so that no reader can
open them.
"""
import argparse
import os
import random
import sys

from reportlab.lib import colors
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import mm
from reportlab.platypus import PageBreak, Paragraph, SimpleDocTemplate, Spacer, Table, TableStyle

BODY = ParagraphStyle("body", fontName="Helvetica", fontSize=10, leading=13, spaceAfter=6)
H1 = ParagraphStyle("h1", fontName="Helvetica-Bold", fontSize=18, leading=22, spaceBefore=10,
                    spaceAfter=8)
H2 = ParagraphStyle("h2", fontName="Helvetica-Bold", fontSize=13, leading=16, spaceBefore=6,
                    spaceAfter=4)
TITLE = ParagraphStyle("title", fontName="Helvetica-Bold", fontSize=24, leading=30,
                       spaceAfter=14)

# The sample's own text: the README's query ("how often is the lens
# cleaned") finds its answer on page 1 and in the schedule table.
SAMPLE = [
    ("1. Lamp room", [
        ("1.1 Lens care", [
            "The Fresnel lens is cleaned every two weeks with a soft linen cloth and "
            "distilled water. Keepers never use solvents on the lens, because they "
            "cloud the prisms and scatter the beam.",
            "Salt deposits on the outer glazing are washed off after every storm. "
            "Cracked panes are reported to the harbour office the same day.",
        ]),
        ("1.2 Lamp replacement", [
            "The main lamp is replaced after 4,000 hours of service or at the first "
            "sign of flicker. The spare lamp is tested monthly and kept in its sealed "
            "case in the lamp room cupboard.",
        ]),
    ]),
    ("2. Power and batteries", [
        ("2.1 Battery bank", [
            "The battery bank carries the light for three nights without mains power. "
            "Each cell is checked for electrolyte level and voltage on the first Monday "
            "of the month, and the readings are written into the power log.",
        ]),
        ("2.2 Generator", [
            "The diesel generator starts by itself when mains power fails for more than "
            "thirty seconds. It runs under load for one hour every week so that the "
            "fuel stays fresh and the crew can hear faults early.",
        ]),
    ]),
    ("3. Fog signal", [
        ("3.1 Horn and compressor", [
            "The fog horn sounds two blasts every thirty seconds in visibility below "
            "two nautical miles. The compressor filter is changed every three months.",
        ]),
    ]),
    ("4. Grounds and landing", [
        ("4.1 Landing stage", [
            "The landing stage is inspected after each storm for loose planks and "
            "worn mooring rings. The boat winch cable is greased every quarter.",
        ]),
        ("4.2 Records", [
            "Every inspection, repair and lamp change is written into the station log "
            "with the date, the crew member and the readings taken.",
        ]),
    ]),
]
SAMPLE_TABLE = [
    ["Component", "Interval", "Crew", "Notes"],
    ["Lens", "every 2 weeks", "keeper", "linen cloth, distilled water"],
    ["Main lamp", "4,000 hours", "keeper", "spare tested monthly"],
    ["Battery bank", "monthly", "electrician", "voltage and electrolyte"],
    ["Generator", "weekly run", "mechanic", "one hour under load"],
    ["Fog horn filter", "3 months", "mechanic", "compressor intake"],
]

SUBJECTS = ["the lens", "the lamp", "the battery bank", "the generator", "the fog horn",
            "the gallery rail", "the lightning conductor", "the radio beacon",
            "the weather station", "the tide gauge", "the landing stage", "the boat winch"]
VERBS = ["is inspected", "is cleaned", "is tested", "is greased", "is painted",
         "is calibrated", "is logged", "is replaced"]
WHEN = ["every week", "every two weeks", "each month", "after each storm",
        "before winter", "every quarter", "once a year", "after 4,000 hours"]
WHY = ["so that the beam stays bright", "because salt air corrodes steel",
       "to keep the log complete", "so that faults show early",
       "as the harbour office requires", "to protect the crew on the stairs"]


def _sentence(rng):
    s = f"{rng.choice(SUBJECTS)} {rng.choice(VERBS)} {rng.choice(WHEN)} {rng.choice(WHY)}."
    return s[0].upper() + s[1:]


def _paragraph(rng):
    return " ".join(_sentence(rng) for _ in range(rng.randint(3, 5)))


def _table(rows):
    t = Table(rows, colWidths=[38 * mm, 32 * mm, 30 * mm, 60 * mm])
    t.setStyle(TableStyle([
        ("GRID", (0, 0), (-1, -1), 0.6, colors.black),
        ("FONT", (0, 0), (-1, 0), "Helvetica-Bold", 9),
        ("FONT", (0, 1), (-1, -1), "Helvetica", 9),
        ("VALIGN", (0, 0), (-1, -1), "TOP"),
    ]))
    return t


def _random_table(rng, chapter):
    rows = [["Component", "Interval", "Crew", "Notes"]]
    for _ in range(rng.randint(3, 6)):
        rows.append([rng.choice(SUBJECTS)[4:].capitalize(), rng.choice(WHEN),
                     rng.choice(["keeper", "mechanic", "electrician", "diver"]),
                     f"chapter {chapter} check"])
    return rows


def _story(title, chapters, tables):
    story = [Paragraph(title, TITLE)]
    for i, (heading, sections) in enumerate(chapters):
        if i:
            story.append(PageBreak())
        story.append(Paragraph(heading, H1))
        for sub, paragraphs in sections:
            story.append(Paragraph(sub, H2))
            story.extend(Paragraph(p, BODY) for p in paragraphs)
        if tables[i]:
            story += [Paragraph(f"Table {i + 1}. Inspection schedule", BODY), _table(tables[i]),
                      Spacer(1, 6 * mm)]
    return story


def _generated(rng, pages):
    """Chapters for `pages` pages: one page each."""
    chapters, tables = [], []
    for c in range(1, max(1, pages) + 1):
        sections = []
        for s in range(1, 4):
            sections.append((f"{c}.{s} {rng.choice(SUBJECTS)[4:].capitalize()} {rng.choice(['care', 'checks', 'records', 'repairs'])}",
                             [_paragraph(rng) for _ in range(2)]))
        chapters.append((f"{c}. {rng.choice(['Lamp room', 'Power', 'Fog signal', 'Grounds', 'Radio', 'Boats'])} {c}",
                         sections))
        tables.append(_random_table(rng, c))
    return chapters, tables


def write_manual(path, pages=None, seed=0):
    """Writes the sample (pages None) or a generated manual of `pages`
    pages; answers the number of pages written."""
    if pages is None:
        title, chapters = "Harbour Light Service Manual", SAMPLE
        tables = [SAMPLE_TABLE, None, None, None]
    else:
        rng = random.Random(seed)
        title = f"Harbour Light Service Manual, station {seed}"
        chapters, tables = _generated(rng, pages)
    header = f"{title} \u00b7 Revision 4"

    def furniture(canvas, doc):
        canvas.saveState()
        canvas.setFont("Helvetica", 8)
        canvas.drawString(20 * mm, A4[1] - 12 * mm, header)
        canvas.line(20 * mm, A4[1] - 14 * mm, A4[0] - 20 * mm, A4[1] - 14 * mm)
        canvas.drawRightString(A4[0] - 20 * mm, 10 * mm, f"Page {doc.page}")
        canvas.restoreState()

    doc = SimpleDocTemplate(path, pagesize=A4, topMargin=38 * mm, bottomMargin=20 * mm,
                            leftMargin=20 * mm, rightMargin=20 * mm, title=title,
                            invariant=1)
    doc.build(_story(title, chapters, tables), onFirstPage=furniture, onLaterPages=furniture)
    return doc.page


def break_file(path):
    """Damages the file past repair: its header and its cross-reference
    table stay, every object between them is overwritten with zeros. (A file
    only cut short is not enough: MuPDF rebuilds what it can of those.)"""
    with open(path, "rb") as f:
        data = f.read()
    keep = min(200, len(data) // 4)
    with open(path, "wb") as f:
        f.write(data[:keep] + bytes(len(data) - 2 * keep) + data[-keep:])


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out", nargs="?", help="the PDF to write")
    ap.add_argument("--pages", type=int, help="this many pages (default: the 4-page sample)")
    ap.add_argument("--seed", type=int, default=0)
    ap.add_argument("--folder", help="write --files manuals into this folder instead")
    ap.add_argument("--files", type=int, default=30)
    ap.add_argument("--broken", type=int, default=0, help="this many of them damaged")
    a = ap.parse_args(argv)
    if a.folder:
        os.makedirs(a.folder, exist_ok=True)
        for i in range(1, a.files + 1):
            path = os.path.join(a.folder, f"manual-{i:02d}.pdf")
            n = write_manual(path, a.pages or 300, seed=i)
            # The broken ones sit in the middle of the folder, not at its end.
            broken = a.broken and i % max(1, a.files // a.broken) == a.files // (2 * a.broken)
            if broken:
                break_file(path)
            print(f"{path}: {n} pages{' (damaged)' if broken else ''}")
        return 0
    if not a.out:
        ap.error("give the PDF to write, or --folder")
    n = write_manual(a.out, a.pages, a.seed)
    print(f"{a.out}: {n} pages")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
