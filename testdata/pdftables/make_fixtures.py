#!/usr/bin/python3
"""Writes the small PDFs that the table finders and table loaders are tested on.

Run with Debian's interpreter (python3-reportlab):
    /usr/bin/python3 testdata/pdftables/make_fixtures.py          # the fixtures
    /usr/bin/python3 testdata/pdftables/make_fixtures.py bench DIR  # 50 table pages
Each file shows one family of cases; its docstring says which.
"""
import os
import random
import sys

from reportlab.lib.pagesizes import A4, landscape
from reportlab.pdfgen import canvas

HERE = os.path.dirname(os.path.abspath(__file__))


def path(name):
    return os.path.join(HERE, name)


def new(name, size=A4):
    return canvas.Canvas(path(name), pagesize=size, invariant=1)


def ruled_grid(c, x0, top, widths, heights, texts, skip=(), font=9):
    """A grid drawn with stroked lines. `texts[r][c]` is written at the cell's
    top left (None: no text); `skip` holds the (kind, row, col) of rule pieces
    left out: ("v", r, c) the left rule of cell (r, c), ("h", r, c) its top."""
    H = c._pagesize[1]
    xs = [x0]
    for w in widths:
        xs.append(xs[-1] + w)
    ys = [top]
    for h in heights:
        ys.append(ys[-1] + h)
    c.setLineWidth(0.8)
    for r in range(len(heights) + 1):
        for k in range(len(widths)):
            if ("h", r, k) not in skip:
                c.line(xs[k], H - ys[r], xs[k + 1], H - ys[r])
    for r in range(len(heights)):
        for k in range(len(widths) + 1):
            if ("v", r, k) not in skip:
                c.line(xs[k], H - ys[r], xs[k], H - ys[r + 1])
    c.setFont("Helvetica", font)
    for r, row in enumerate(texts):
        for k, text in enumerate(row):
            if text is None:
                continue
            for n, line in enumerate(text.split("\n")):
                c.drawString(xs[k] + 3, H - ys[r] - 11 - n * 10, line)
    return xs, ys


def ruled_merged():
    """Page 1: a ruled table with a cell spanning two columns, one spanning
    two rows, a cell of two lines, an empty cell, an empty last column and
    text above it; below, a second table drawn as stroked cell rectangles.
    Page 2: a table whose left rule is missing beside two middle rows, so
    its cells are not listed column by column."""
    c = new("ruled_merged.pdf")
    H = A4[1]
    c.setFont("Helvetica-Bold", 14)
    c.drawString(72, H - 60, "Sales by region")
    texts = [
        ["Region", "2023", None, ""],
        ["North", "12", "14", ""],
        ["South", "7", "9", ""],
        ["East\nand coast", "", "21", ""],
        [None, "3", "4", ""],
    ]
    skip = {("v", 0, 2), ("h", 4, 0)}
    ruled_grid(c, 72, 80, [110, 70, 70, 50], [22, 22, 22, 26, 22], texts, skip)
    # Second table: every cell its own stroked rectangle.
    c.setFont("Helvetica", 9)
    c.setLineWidth(0.5)
    for r, row in enumerate([["Item", "Qty", "Price"], ["Bolt", "100", "0.25"],
                             ["Nut", "250", "0.10"]]):
        for k, text in enumerate(row):
            x, y = 72 + k * 90, H - 320 - r * 20
            c.rect(x, y - 20, 90, 20, stroke=1, fill=0)
            c.drawString(x + 3, y - 13, text)
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 420, "Text after both tables.")
    c.showPage()
    texts = [["Code", "Name", "Unit"], ["A1", "Alpha", "kg"], ["B2", "Beta", "m"],
             ["C3", "Gamma", "l"], ["D4", "Delta", "s"]]
    skip = {("v", 1, 0), ("v", 2, 0)}
    ruled_grid(c, 72, 80, [60, 100, 60], [20, 20, 20, 20, 20], texts, skip)
    c.showPage()
    c.save()


def borderless():
    """An aligned table without any rule: three columns of right-aligned
    numbers under a heading row, one row missing its middle value, between
    paragraphs."""
    c = new("borderless.pdf")
    H = A4[1]
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 72, "The figures below are not ruled.")
    rows = [("Country", "Population", "Area", "Density"),
            ("Alpha", "1,200", "340", "3.5"),
            ("Beta", "15,800", "1,020", "15.5"),
            ("Gamma", "760", "88", "8.6"),
            ("Delta", "3,410", "2,900", "1.2"),
            ("Zeta", "7,100", "", "4.4"),
            ("Epsilon", "52,000", "610", "85.2")]
    y = H - 110
    for row in rows:
        c.drawString(72, y, row[0])
        for k, cell in enumerate(row[1:]):
            c.drawRightString(260 + k * 90, y, cell)
        y -= 16
    c.drawString(72, y - 20, "A closing paragraph that runs across the page width here.")
    c.showPage()
    c.save()


def page_break():
    """A ruled table that starts near the foot of page 1 and goes on at the
    top of page 2, then a page with no table at all."""
    c = new("page_break.pdf")
    H = A4[1]
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 72, "A long table follows.")
    texts = [[f"Row {i}", f"{i * 7}", f"{i * 13}"] for i in range(1, 9)]
    ruled_grid(c, 72, H - 200, [100, 80, 80], [20] * 8, texts)
    c.showPage()
    texts = [[f"Row {i}", f"{i * 7}", f"{i * 13}"] for i in range(9, 14)]
    ruled_grid(c, 72, 60, [100, 80, 80], [20] * 5, texts)
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 200, "End of the table.")
    c.showPage()
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 72, "This page holds prose only, no table at all.")
    c.drawString(72, H - 86, "Second line of the prose.")
    c.showPage()
    c.save()


def rotated():
    """A landscape page made by /Rotate 90 over portrait content drawn turned,
    so the table reads upright, and an unrotated page after it."""
    c = new("rotated.pdf")
    W, H = A4
    c.setPageRotation(90)
    c.saveState()
    # Content is drawn in the landscape frame, turned into the portrait box.
    c.translate(W, 0)
    c.rotate(90)
    LW, LH = H, W  # landscape width and height
    c.setFont("Helvetica", 10)
    c.drawString(72, LH - 60, "Landscape table")
    c.setLineWidth(0.8)
    xs = [72, 192, 292, 392, 492]
    ys = [LH - 80 - 20 * i for i in range(5)]
    for y in ys:
        c.line(xs[0], y, xs[-1], y)
    for x in xs:
        c.line(x, ys[0], x, ys[-1])
    rows = [["Month", "Sold", "Returned", "Net"], ["Jan", "40", "2", "38"],
            ["Feb", "35", "5", "30"], ["Mar", "50", "1", "49"]]
    for r, row in enumerate(rows):
        for k, text in enumerate(row):
            c.drawString(xs[k] + 3, ys[r] - 13, text)
    c.restoreState()
    c.showPage()
    c.setPageRotation(0)
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 72, "Portrait page after the landscape one.")
    c.showPage()
    c.save()


def page_turns():
    """The same unturned content (a ruled table and a caption) on pages
    turned by /Rotate 90, 180 and 270, and on an unturned page whose crop
    box lies inside its media box, away from the origin: tabula turns and
    crops the rulings it reads, not the text, and draws its pictures of
    the page as shown."""
    c = new("page_turns.pdf")
    texts = [["Part", "Count", "Weight"], ["bolt", "120", "0.4"],
             ["nut", "300", "0.1"], ["gear", "12", "2.5"]]
    for turn in (90, 180, 270, 0):
        c.setPageRotation(turn)
        if turn == 0:
            c.setCropBox((40, 60, 540, 800))
        c.setFont("Helvetica", 10)
        c.drawString(72, A4[1] - 90, f"Parts list, page turned {turn}")
        ruled_grid(c, 72, 110, [110, 80, 80], [18] * 4, texts)
        c.showPage()
    c.save()


def rule_rows():
    """A text table over a thin stroked rule that lies a tenth of a point
    below a pixel row of tabula's 144 dpi picture: drawn on the nearest
    pixel centre, as Java2D draws it, the rule fills one row of pixels, and
    the table reaches down to it by that row's edges."""
    c = new("rule_rows.pdf")
    H = A4[1]
    c.setFont("Helvetica", 9)
    rows = [["Item", "Units", "Cost"]] + [[f"part {r}", str(10 * r + 3), f"{r * 1.5:.2f}"] for r in range(1, 7)]
    for r, row in enumerate(rows):
        for k, text in enumerate(row):
            c.drawString(100 + 90 * k, H - 120 - 14 * r, text)
    c.setLineWidth(0.4)
    y = H - 212.1
    c.line(96, y, 330, y)
    c.showPage()
    c.save()


def thin_rules():
    """Rules drawn as filled rectangles: a grid of 0.5 point bars (found like
    lines), a grid of bars 1 point thick (taken out with the rectangles
    before table finding), and a table of filled cell backgrounds without
    any rule (no table)."""
    c = new("thin_rules.pdf")
    H = A4[1]

    def bar_grid(top, thick, label):
        xs = [72, 172, 272, 372]
        ys = [H - top - 20 * i for i in range(4)]
        for y in ys:
            c.rect(xs[0], y - thick / 2, xs[-1] - xs[0], thick, stroke=0, fill=1)
        for x in xs:
            c.rect(x - thick / 2, ys[-1], thick, ys[0] - ys[-1], stroke=0, fill=1)
        c.setFont("Helvetica", 9)
        for r in range(3):
            for k in range(3):
                c.drawString(xs[k] + 3, ys[r] - 13, f"{label}{r}{k}")

    bar_grid(80, 0.5, "t")
    bar_grid(200, 1.0, "w")
    # Cell backgrounds only.
    for r in range(3):
        for k in range(3):
            c.setFillGray(0.85 if (r + k) % 2 else 0.7)
            c.rect(72 + k * 100, H - 360 - r * 20, 100, 20, stroke=0, fill=1)
            c.setFillGray(0)
            c.drawString(75 + k * 100, H - 353 - r * 20, f"b{r}{k}")
    # Rules 0.99 point wide: still lines to the finder.
    xs = [72, 172, 272]
    ys = [H - 440 - 20 * i for i in range(3)]
    for y in ys:
        c.rect(xs[0], y - 0.495, xs[-1] - xs[0], 0.99, stroke=0, fill=1)
    for x in xs:
        c.rect(x - 0.495, ys[-1], 0.99, ys[0] - ys[-1], stroke=0, fill=1)
    for r in range(2):
        for k in range(2):
            c.drawString(xs[k] + 3, ys[r] - 13, f"n{r}{k}")
    c.showPage()
    c.save()


def stroked_tiles():
    """The tiles of a mosaic plot: grey rectangles filled and stroked a
    little over half a point wide with round joins on pixel centres of
    tabula's 144 dpi picture, one label and number in each. The grey a
    stroke's edge leaves beside the tile decides the row where tabula's
    box ends, so the picture must cover those pixels as Java2D does."""
    c = new("stroked_tiles.pdf")
    H = A4[1]
    c.setLineWidth(0.5742)
    c.setLineJoin(1)
    c.setLineCap(1)
    # In pixels of the 144 dpi picture: left, right, top, bottom.
    tiles = [(228.5, 424.5, 385.5, 529.5), (228.5, 424.5, 535.5, 695.5), (432.5, 536.5, 385.5, 529.5),
             (432.5, 536.5, 535.5, 695.5), (669.5, 744.5, 385.5, 463.5), (669.5, 744.5, 469.5, 695.5),
             (750.5, 885.5, 385.5, 695.5)]
    for x0, x1, top, bottom in tiles:
        c.setFillGray(0.8)
        c.rect(x0 / 2, H - bottom / 2, (x1 - x0) / 2, (bottom - top) / 2, stroke=1, fill=1)
    c.setFillGray(0)
    c.setFont("Helvetica", 9)
    for i, (x0, x1, top, bottom) in enumerate(tiles):
        c.drawString(x0 / 2 + 4, H - top / 2 - 12, f"cell {i}")
        c.drawString(x0 / 2 + 4, H - top / 2 - 24, f"{i * 17 % 23}")
    c.drawString(114, H - 360, "Gender")
    c.drawString(230, H - 360, "Admit")
    c.showPage()
    c.save()


def tiny_rects():
    """Page 1: 5,000 tiny filled squares (1.5 points) over the page, among
    them a ruled table; and a dashed-rule table whose dashes join into
    lines. Page 2: 5,040 stroked 4-point squares 3 points apart, which snap
    into one grid of empty cells, under a line of text."""
    c = new("tiny_rects.pdf")
    W, H = A4
    rnd = random.Random(7)
    for i in range(5000):
        x = 20 + (i % 100) * 5.5 + rnd.random()
        y = 20 + (i // 100) * 15 + rnd.random()
        c.rect(x, y, 1.5, 1.5, stroke=0, fill=1)
    c.setFillGray(0)
    texts = [["Key", "Value"], ["speed", "fast"], ["size", "small"]]
    ruled_grid(c, 300, 40, [80, 80], [20, 20, 20], texts)
    # Dashed rules: two-point dashes with two-point gaps.
    c.setDash(2, 2)
    ruled_grid(c, 60, 40, [80, 80], [20, 20, 20],
               [["Dash", "ed"], ["a", "b"], ["c", "d"]])
    c.setDash()
    c.showPage()
    c.setFont("Helvetica", 10)
    c.drawString(20, H - 30, "A grid of small squares")
    c.setLineWidth(0.3)
    for i in range(80 * 63):
        c.rect(20 + (i % 80) * 7, 480 - (i // 80) * 7, 4, 4, stroke=1, fill=0)
    c.showPage()
    c.save()


def edge_cases():
    """Page 1: a ruled table with no text at all. Page 2: zero-size
    rectangles, zero-length lines and a one-cell box, then a ruled table
    with a word that runs over its cell's right rule and a word in a
    45-point font. Page 3: no table."""
    c = new("edge_cases.pdf")
    H = A4[1]
    ruled_grid(c, 72, 80, [80, 80, 80], [20, 20, 20], [])
    c.showPage()
    for i in range(20):
        c.rect(100 + i * 10, 700, 0, 0, stroke=1, fill=1)
        c.line(100 + i * 10, 650, 100 + i * 10, 650)
    c.rect(400, 700, 80, 30, stroke=1, fill=0)
    c.setFont("Helvetica", 9)
    c.drawString(405, 710, "lonely box")
    texts = [["Name", "Note"], ["Overflowingname", "      ok"], ["Big", None]]
    ruled_grid(c, 72, 200, [70, 90], [20, 20, 50], texts)
    c.setFont("Helvetica", 45)
    c.drawString(145, H - 262, "X")
    c.showPage()
    c.setFont("Helvetica", 10)
    c.drawString(72, H - 72, "Nothing tabular here.")
    c.showPage()
    c.save()


def clipped():
    """Page 1: a ruled table drawn inside a clipping rectangle, its rules
    running past it and one more vertical rule drawn wholly outside it, and
    a line drawn after the clip whose stale closing segment tabula reads;
    page 2: the same table inside a form whose box cuts its last column."""
    c = new("clipped.pdf")
    H = A4[1]
    xs, ys = [72, 172, 272, 372], [100, 120, 140, 160]
    texts = [["Item", "Count", "Note"], ["alpha", "12", "first"], ["beta", "7", "second"]]

    def table(cv, h):
        cv.setLineWidth(0.8)
        for y in ys:
            cv.line(40, h - y, 520, h - y)
        for x in xs + [480]:
            cv.line(x, h - 80, x, h - 180)
        cv.setFont("Helvetica", 9)
        for r, row in enumerate(texts):
            for k, text in enumerate(row):
                cv.drawString(xs[k] + 3, h - ys[r] - 13, text)

    c.saveState()
    p = c.beginPath()
    p.rect(xs[0], H - ys[-1], xs[-1] - xs[0], ys[-1] - ys[0])
    c.clipPath(p, stroke=0, fill=0)
    table(c, H)
    c.restoreState()
    c.showPage()
    c.beginForm("cut", lowerx=0, lowery=0, upperx=322, uppery=A4[1])
    table(c, H)
    c.endForm()
    c.doForm("cut")
    c.showPage()
    c.save()


def link_borders():
    """A list of eight entries, each a link drawn with a red or cyan border
    (viewers that draw link borders see ruled lines), above a table of ten
    unruled rows."""
    from reportlab.lib import colors
    c = new("link_borders.pdf")
    H = A4[1]
    c.setFont("Times-Roman", 10)
    y = 120
    for i in range(8):
        text = f"{i + 1}  Section number {i + 1}"
        c.drawString(90, H - y, text)
        c.drawRightString(500, H - y, str(3 + i * 2))
        w = c.stringWidth(text, "Times-Roman", 10)
        c.linkURL(f"https://example.org/{i}", (88, H - y - 3, 92 + w, H - y + 9), relative=0,
                  thickness=1, color=colors.red if i % 2 else colors.cyan)
        y += 14
    y += 30
    for r in range(10):
        for k, x in enumerate((90, 200, 300, 400)):
            c.drawString(x, H - y, f"r{r}c{k} {r * k}")
        y += 14
    c.showPage()
    c.save()


def corrupted():
    """The first 300 bytes of a real PDF."""
    with open(path("ruled_merged.pdf"), "rb") as f:
        data = f.read()[:300]
    with open(path("corrupted.pdf"), "wb") as f:
        f.write(data)


def raw_pdf(name, objects):
    """Writes a PDF of the given objects (bytes, numbered from 1; object 1
    the catalog) with its cross-reference table."""
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path(name), "wb") as f:
        f.write(out)


def stream(data, extra=b""):
    return b"<< /Length %d %s>>\nstream\n" % (len(data), extra) + data + b"\nendstream"


def glyph_metrics():
    """An unruled table whose header is set in one Type 3 font and whose body
    in another, neither with a font descriptor: the header's has an all-zero
    font box (its glyphs' d1 boxes give the height), the body's names its
    font box and a font matrix that scales by 1/100 and moves glyphs up. A last row holds accents drawn apart
    from their letters in Helvetica: a circumflex after the G it stands
    over, and one before the e under it."""
    letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
    names = [c if c.isalpha() else ["zero", "one", "two", "three", "four", "five", "six",
                                     "seven", "eight", "nine"][int(c)] for c in letters]
    def type3(matrix, bbox, advance):
        procs = b" ".join(b"/%s %d 0 R" % (n.encode(), 8 + i) for i, n in enumerate(names))
        diffs = b"65 " + b" ".join(b"/" + n.encode() for n in names[:26]) + b" 48 " + \
            b" ".join(b"/" + n.encode() for n in names[26:])
        widths = b" ".join(b"%d" % advance for _ in range(256))
        return (b"<< /Type /Font /Subtype /Type3 /FontMatrix [%s] /FontBBox [%s] "
                b"/CharProcs << %s >> /Encoding << /Type /Encoding /Differences [%s] >> "
                b"/FirstChar 0 /LastChar 255 /Widths [%s] >>" % (matrix, bbox, procs, diffs, widths))
    # One set of glyph procedures serves both fonts: a box that reaches
    # below the baseline around a bar painted as a one-pixel image mask, as
    # bitmap fonts paint their glyphs (a painted path would count as a rule).
    proc = stream(b"600 0 0 -200 550 900 d1 q 400 0 0 700 50 0 cm "
                  b"BI /W 1 /H 1 /IM true /BPC 1 /D [1 0] ID \x80 EI Q")
    rows = [["CODE", "NAME", "COUNT"], ["A1", "ALPHA", "12"], ["B2", "BETA", "345"],
            ["C3", "GAMMA", "6789"], ["D4", "DELTA", "0"]]
    xs = [80, 200, 340]
    content = b"BT\n"
    for r, row in enumerate(rows):
        font, size = (b"/T2", 12) if r == 0 else (b"/T1", 9)
        y = 700 - r * 16
        for x, text in zip(xs, row):
            content += b"%s %d Tf 1 0 0 1 %d %d Tm (%s) Tj\n" % (font, size, x, y, text.encode())
    y = 700 - len(rows) * 16
    # "G" then a circumflex moved back over it; a circumflex then "e" over it.
    content += b"/H 9 Tf 1 0 0 1 80 %d Tm (G) Tj 1 0 0 1 82 %d Tm (\\210) Tj\n" % (y, y)
    content += b"1 0 0 1 200 %d Tm (\\210) Tj 1 0 0 1 200 %d Tm (e) Tj\n" % (y, y)
    content += b"1 0 0 1 340 %d Tm (ok) Tj\nET" % y
    objects = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        b"/Resources << /Font << /T1 5 0 R /T2 6 0 R /H 7 0 R >> >> >>",
        stream(content),
        type3(b"0.01 0 0 0.01 0 0.05", b"0 -10 60 70", 60),
        type3(b"0.001 0 0 0.001 0 0", b"0 0 0 0", 600),
        b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    ] + [proc] * len(names)
    raw_pdf("glyph_metrics.pdf", objects)


def type1_number(v):
    """A number as a Type 1 or Type 2 charstring writes it (-1131 to 1131)."""
    if -107 <= v <= 107:
        return bytes([v + 139])
    if 108 <= v <= 1131:
        v -= 108
        return bytes([247 + v // 256, v % 256])
    v = -v - 108
    return bytes([251 + v // 256, v % 256])


def eexec(data, r, skip=4):
    """Type 1 encryption (r 55665 for the private part, 4330 for a
    charstring) after `skip` leading zero bytes."""
    out = bytearray()
    for b in bytes(skip) + data:
        c = b ^ (r >> 8)
        r = ((c + r) * 52845 + 22719) & 0xFFFF
        out.append(c)
    return bytes(out)


def type1_program(name, widths, encoding=None):
    """A Type 1 program whose glyphs (name -> advance) are empty: the
    clear-text part, the encrypted private part with the charstrings, and
    the trailer of zeros. `encoding` (code -> glyph name) gives it an
    encoding of its own instead of StandardEncoding."""
    if encoding is None:
        enc = b"/Encoding StandardEncoding def\n"
    else:
        enc = b"/Encoding 256 array\n0 1 255 {1 index exch /.notdef put} for\n" + b"".join(
            b"dup %d /%s put\n" % (code, glyph.encode()) for code, glyph in sorted(encoding.items())) + \
            b"readonly def\n"
    clear = (b"%%!PS-AdobeFont-1.0: %s 001\n11 dict begin\n/FontName /%s def\n"
             b"%s/PaintType 0 def\n/FontType 1 def\n"
             b"/FontMatrix [0.001 0 0 0.001 0 0] readonly def\n/FontBBox {0 -200 600 800} readonly def\n"
             b"currentdict end\ncurrentfile eexec\n" % (name, name, enc))
    private = (b"dup /Private 8 dict dup begin\n/RD {string currentfile exch readstring pop} executeonly def\n"
               b"/ND {noaccess def} executeonly def\n/NP {noaccess put} executeonly def\n/lenIV 4 def\n"
               b"/BlueValues [] def\n/MinFeature {16 16} def\n/password 5839 def\n/Subrs 0 array\nND\n"
               b"2 index /CharStrings %d dict dup begin\n" % len(widths))
    for glyph, advance in widths.items():
        cs = eexec(type1_number(0) + type1_number(advance) + bytes([13, 14]), 4330)
        private += b"/%s %d RD " % (glyph.encode(), len(cs)) + cs + b" ND\n"
    private += b"end\nend\nreadonly put\nnoaccess put\ndup /FontName get exch definefont pop\n"
    private += b"mark currentfile closefile\n"
    secret = eexec(private, 55665)
    trailer = b"0" * 512 + b"\ncleartomark\n"
    return clear, secret, trailer


def cff_program(name, default_width, nominal_width, space_width):
    """A compact program with two empty glyphs: .notdef at the default
    width, space at `space_width` (set against the nominal width)."""
    def index(items):
        if not items:
            return b"\x00\x00"
        offsets, at = [], 1
        for item in items:
            offsets.append(at)
            at += len(item)
        offsets.append(at)
        return len(items).to_bytes(2, "big") + b"\x02" + b"".join(o.to_bytes(2, "big") for o in offsets) + b"".join(items)
    def int32(v):
        return b"\x1d" + v.to_bytes(4, "big", signed=True)
    charstrings = index([b"\x0e", type1_number(space_width - nominal_width) + b"\x0e"])
    private = type1_number(default_width) + b"\x14" + type1_number(nominal_width) + b"\x15"
    charset = b"\x00\x00\x01"  # format 0: glyph 1 is SID 1, space
    header, names, strings, subrs = b"\x01\x00\x04\x02", index([name]), index([]), index([])
    top_size = len(index([b"x" * 23]))  # the top DICT below is 23 bytes
    start = len(header) + len(names) + top_size + len(strings) + len(subrs)
    charset_at, strings_at = start, start + len(charset)
    private_at = strings_at + len(charstrings)
    top = int32(charset_at) + b"\x0f" + int32(strings_at) + b"\x11" + int32(len(private)) + int32(private_at) + b"\x12"
    assert len(top) == 23
    return header + names + index([top]) + strings + subrs + charset + charstrings + private


def space_widths():
    """Rows of text in four embedded fonts without a width for code 32, so
    that the width of a space comes from the program: a Type 1 program with
    a space glyph (333), one without (its .notdef: 420), a compact program
    whose space glyph sets its own width (nominal 100 + 150), and the same
    compact program where Differences name code 32 a glyph it lacks (its
    .notdef at the default width, 500). A fifth row's font has a ToUnicode
    map that makes a space of code 32 (600) and, parsed after it, of code 5
    (200): the last one sets the width, and its last cell's two halves
    stand 1.4 points apart, a space only where the space is the narrower.
    On page 2 one string sets 30 letters 500 units wide at 9.9626 points:
    PDFBox's single-precision text matrix puts the 28th at 214.49, where
    exact sums give 214.50."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R 22 0 R] /Count 2 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R /F5 17 0 R >> >> >>"]
    rows = [["ALPHA", "BETA", "GAMMA"], ["DELTA", "EPSILON", "ZETA"], ["ETA", "THETA", "IOTA"],
            ["KAPPA", "LAMBDA", "MU"]]
    content = b"BT\n"
    for r, row in enumerate(rows):
        for x, text in zip([80, 200, 340], row):
            content += b"/F%d 10 Tf 1 0 0 1 %d %d Tm (%s) Tj\n" % (r + 1, x, 700 - r * 16, text.encode())
    content += b"/F5 10 Tf 1 0 0 1 80 636 Tm (NU) Tj 1 0 0 1 200 636 Tm (XI) Tj\n"
    content += b"1 0 0 1 340 636 Tm (OMI) Tj 1 0 0 1 359.4 636 Tm (CRON) Tj\n"
    objects.append(stream(content + b"ET"))
    widths = b"[" + b" ".join(b"600" for _ in range(26)) + b"]"
    programs = []
    for n, (kind, encoding) in enumerate([("t1", b""), ("t1", b"/Encoding /WinAnsiEncoding "),
                                          ("cff", b""), ("cff", b"/Encoding << /Differences [32 /nothere] >> ")]):
        fontname = b"VtSpace%d" % (n + 1)
        descriptor = 9 + 2 * n
        objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /%s /FirstChar 65 /LastChar 90 /Widths %s "
                       b"%s/FontDescriptor %d 0 R >>" % (fontname, widths, encoding, descriptor))
        programs.append((fontname, kind, n))
    for fontname, kind, n in programs:
        key = b"FontFile" if kind == "t1" else b"FontFile3"
        objects.append(b"<< /Type /FontDescriptor /FontName /%s /Flags 32 /FontBBox [0 -200 600 800] "
                       b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /%s %d 0 R >>"
                       % (fontname, key, 10 + 2 * n))
        if kind == "t1":
            glyphs = {".notdef": 420, "space": 333} if n == 0 else {".notdef": 420}
            clear, secret, trailer = type1_program(fontname, glyphs)
            objects.append(stream(clear + secret + trailer, b"/Length1 %d /Length2 %d /Length3 %d "
                                  % (len(clear), len(secret), len(trailer))))
        else:
            objects.append(stream(cff_program(fontname, 500, 100, 250), b"/Subtype /Type1C "))
    widths = b"[200" + b" 0" * 26 + b" 600" * 59 + b"]"
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /VtSpace5 /FirstChar 5 /LastChar 90 /Widths %s "
                   b"/FontDescriptor 18 0 R /ToUnicode 19 0 R >>" % widths)
    objects.append(b"<< /Type /FontDescriptor /FontName /VtSpace5 /Flags 32 /FontBBox [0 -200 600 800] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>")
    objects.append(stream(b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          b"/CMapName /VtSpaces def /CMapType 2 def\n1 begincodespacerange <00> <FF> endcodespacerange\n"
                          b"1 beginbfchar <20> <0020> endbfchar\n1 beginbfrange <41> <5A> <0041> endbfrange\n"
                          b"1 beginbfchar <05> <0020> endbfchar\n"
                          b"endcmap CMapName currentdict /CMap defineresource pop end end"))
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /VtSpace6 /FirstChar 32 /LastChar 90 "
                   b"/Widths [250%s%s] /FontDescriptor 21 0 R >>" % (b" 0" * 32, b" 500" * 26))
    objects.append(b"<< /Type /FontDescriptor /FontName /VtSpace6 /Flags 32 /FontBBox [0 -200 600 800] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>")
    objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 23 0 R "
                   b"/Resources << /Font << /F6 20 0 R >> >> >>")
    objects.append(stream(b"BT /F6 9.9626 Tf 1 0 0 1 80 700 Tm (ABCDEFGHIJKLMNOPQRSTUVWXYZABCD) Tj ET"))
    raw_pdf("space_widths.pdf", objects)


def glyph_names():
    """An unruled table whose brackets are drawn in fonts with TeX's glyph
    names, which only PDFBox's additional glyph list knows: an embedded
    Type 1 program whose own encoding names codes 0 to 5 parenleftbig,
    parenrightbig, bracketleftBig, bracketrightBig.sc (a suffix),
    summationtext and a name no list knows, and a font without a program
    whose Differences name codes 0 and 1 braceleftbigg and bracerightbigg.
    Neither font has a ToUnicode map."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               b"/Resources << /Font << /H 5 0 R /X 6 0 R /D 7 0 R >> >> >>"]
    # Cells as runs of (font, text): X's codes 0-5 and D's codes 0-1; each
    # cell starts at its column's left edge.
    rows = [[[(b"H", b"NAME")], [(b"H", b"RANGE")], [(b"H", b"TOTAL")]],
            [[(b"H", b"alpha")], [(b"X", b"\\000"), (b"H", b"12"), (b"X", b"\\001")],
             [(b"X", b"\\004"), (b"H", b"7")]],
            [[(b"H", b"beta")], [(b"X", b"\\002"), (b"H", b"34"), (b"X", b"\\003")],
             [(b"D", b"\\000"), (b"H", b"8"), (b"D", b"\\001")]],
            [[(b"H", b"gamma")], [(b"H", b"56"), (b"X", b"\\005")], [(b"H", b"9")]],
            [[(b"H", b"delta")], [(b"X", b"\\000"), (b"H", b"78"), (b"X", b"\\001")], [(b"H", b"10")]],
            [[(b"H", b"epsilon")], [(b"H", b"90")], [(b"X", b"\\004"), (b"H", b"11")]]]
    content = b"BT\n"
    for r, row in enumerate(rows):
        for x, runs in zip([80, 200, 340], row):
            content += b"1 0 0 1 %d %d Tm" % (x, 700 - r * 16)
            for font, text in runs:
                content += b" /%s 10 Tf (%s) Tj" % (font, text)
            content += b"\n"
    objects.append(stream(content + b"ET"))
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>")
    names = ["parenleftbig", "parenrightbig", "bracketleftBig", "bracketrightBig.sc", "summationtext",
             "vtnolist"]
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /VtDelims /FirstChar 0 /LastChar 5 "
                   b"/Widths [400 400 300 300 800 500] /FontDescriptor 8 0 R >>")
    objects.append(b"<< /Type /Font /Subtype /Type1 /BaseFont /VtBraces /FirstChar 0 /LastChar 1 "
                   b"/Widths [300 300] /Encoding << /Differences [0 /braceleftbigg /bracerightbigg] >> "
                   b"/FontDescriptor 10 0 R >>")
    objects.append(b"<< /Type /FontDescriptor /FontName /VtDelims /Flags 4 /FontBBox [0 -800 800 800] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -800 /CapHeight 700 /StemV 80 /FontFile 9 0 R >>")
    clear, secret, trailer = type1_program(b"VtDelims", {".notdef": 500, **{n: 400 for n in names}},
                                           dict(enumerate(names)))
    objects.append(stream(clear + secret + trailer, b"/Length1 %d /Length2 %d /Length3 %d "
                          % (len(clear), len(secret), len(trailer))))
    objects.append(b"<< /Type /FontDescriptor /FontName /VtBraces /Flags 4 /FontBBox [0 -200 600 800] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 >>")
    raw_pdf("glyph_names.pdf", objects)


def truetype_program(advances, cmap):
    """A TrueType program of empty glyphs at 2048 units per em: `advances`
    one per glyph, `cmap` code -> glyph in one Windows Unicode subtable
    (format 4)."""
    import struct
    n = len(advances)
    head = struct.pack(">IIIIHHQQhhhhHHhhh", 0x10000, 0x10000, 0, 0x5F0F3CF5, 0, 2048, 0, 0,
                       0, -400, 1200, 1600, 0, 8, 2, 0, 0)
    hhea = struct.pack(">IhhhHhhhhhhhhhhhH", 0x10000, 1600, -400, 0, max(advances), 0, 0, 1200,
                       1, 0, 0, 0, 0, 0, 0, 0, n)
    maxp = struct.pack(">IHHHHHHHHHHHHHH", 0x10000, n, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0)
    hmtx = b"".join(struct.pack(">Hh", a, 0) for a in advances)
    loca = struct.pack(">%dH" % (n + 1), *([0] * (n + 1)))
    glyf = b""
    codes = sorted(cmap)
    segments = [(c, c, (cmap[c] - c) & 0xFFFF) for c in codes] + [(0xFFFF, 0xFFFF, 1)]
    seg = len(segments)
    body = struct.pack(">HHHH", seg * 2, 0, 0, 0)
    body += b"".join(struct.pack(">H", e) for _, e, _ in segments) + b"\0\0"
    body += b"".join(struct.pack(">H", st) for st, _, _ in segments)
    body += b"".join(struct.pack(">H", d) for _, _, d in segments)
    body += b"\0\0" * seg
    sub = struct.pack(">HHH", 4, 6 + len(body), 0) + body
    cmap_table = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub
    tables = {b"cmap": cmap_table, b"glyf": glyf, b"head": head, b"hhea": hhea, b"hmtx": hmtx,
              b"loca": loca, b"maxp": maxp}
    out = struct.pack(">IHHHH", 0x10000, len(tables), 64, 2, 48)
    offset = 12 + 16 * len(tables)
    data = b""
    for tag, t in sorted(tables.items()):
        out += tag + struct.pack(">III", 0, offset + len(data), len(t))
        data += t + b"\0" * (-len(t) % 4)
    return out + data


def truetype_spaces():
    """Rows of text in two embedded TrueType programs without a width for a
    space in the font dictionary, at 2048 units per em: a simple font whose
    Widths start at code 65 (its character map gives code 32 a glyph 250
    units wide: 122.07 per 1000), and an Identity-H font of CIDs whose
    ToUnicode map makes no code a space, so that glyph 32 (300 units) gives
    the width, cut to 146."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
               b"/Resources << /Font << /T1 5 0 R /T2 8 0 R >> >> >>"]
    rows = [["ALPHA", "BETA", "GAMMA"], ["DELTA", "EPSILON", "ZETA"], ["ETA", "THETA", "IOTA"],
            ["KAPPA", "LAMBDA", "MU"], ["NU", "XI", "OMICRON"], ["PI", "RHO", "SIGMA"]]
    content = b"BT\n"
    for r, row in enumerate(rows):
        for x, text in zip([80, 200, 340], row):
            if r % 2 == 0:
                shown = b"(%s)" % text.encode()
            else:  # CIDs 65 to 90 for the letters
                shown = b"<" + b"".join(b"%04X" % ord(ch) for ch in text) + b">"
            content += b"/T%d 10 Tf 1 0 0 1 %d %d Tm %s Tj\n" % (r % 2 + 1, x, 700 - r * 16, shown)
    objects.append(stream(content + b"ET"))
    # 5-7: the simple font, its descriptor and program (glyph 1 the space,
    # glyphs 2-27 the letters).
    simple = truetype_program([1000, 250] + [1229] * 26, {32: 1, **{65 + i: 2 + i for i in range(26)}})
    widths = b"[" + b" 600" * 26 + b"]"
    objects.append(b"<< /Type /Font /Subtype /TrueType /BaseFont /VtTrueSpace /FirstChar 65 /LastChar 90 "
                   b"/Widths %s /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R >>" % widths)
    objects.append(b"<< /Type /FontDescriptor /FontName /VtTrueSpace /Flags 32 /FontBBox [0 -200 600 800] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>")
    objects.append(stream(simple, b"/Length1 %d " % len(simple)))
    # 8-12: the composite font, its CID font, descriptor, program (glyph 32
    # 300 units, the others 1229) and ToUnicode map.
    composite = truetype_program([1229] * 32 + [300] + [1229] * 58, {})
    objects.append(b"<< /Type /Font /Subtype /Type0 /BaseFont /VtCidSpace /Encoding /Identity-H "
                   b"/DescendantFonts [9 0 R] /ToUnicode 12 0 R >>")
    objects.append(b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /VtCidSpace "
                   b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
                   b"/FontDescriptor 10 0 R /DW 1000 /W [65 [%s]] /CIDToGIDMap /Identity >>"
                   % b" ".join(b"600" for _ in range(26)))
    objects.append(b"<< /Type /FontDescriptor /FontName /VtCidSpace /Flags 32 /FontBBox [0 -200 600 800] "
                   b"/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 11 0 R >>")
    objects.append(stream(composite, b"/Length1 %d " % len(composite)))
    objects.append(stream(b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                          b"/CMapName /VtCids def /CMapType 2 def\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
                          b"1 beginbfrange <0041> <005A> <0041> endbfrange\n"
                          b"endcmap CMapName currentdict /CMap defineresource pop end end"))
    raw_pdf("truetype_spaces.pdf", objects)


def bench(folder, pages=50):
    """A table-heavy document: per page two ruled tables (one with a merged
    header cell) and one borderless block, 12 to 20 rows each."""
    os.makedirs(folder, exist_ok=True)
    c = canvas.Canvas(os.path.join(folder, "tables50.pdf"), pagesize=A4, invariant=1)
    rnd = random.Random(11)
    H = A4[1]
    for p in range(pages):
        c.setFont("Helvetica-Bold", 12)
        c.drawString(72, H - 50, f"Report page {p + 1}")
        n = rnd.randint(12, 16)
        texts = [["Item", "Q1", "Q2", "Q3", "Q4"]]
        for r in range(n):
            texts.append([f"item {p}-{r}"] + [str(rnd.randint(1, 9999)) for _ in range(4)])
        ruled_grid(c, 72, 70, [140, 80, 80, 80, 80], [16] * (n + 1), texts, font=8)
        top = 70 + 16 * (n + 1) + 30
        m = rnd.randint(8, 12)
        texts = [["Code", "Description", "Amount"]]
        for r in range(m):
            texts.append([f"C{r:03d}", f"line item number {r}", f"{rnd.random() * 1000:.2f}"])
        ruled_grid(c, 72, top, [80, 240, 100], [16] * (m + 1), texts, font=8)
        c.showPage()
    c.save()


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "bench":
        bench(sys.argv[2])
    else:
        ruled_merged()
        borderless()
        page_break()
        rotated()
        page_turns()
        rule_rows()
        thin_rules()
        stroked_tiles()
        tiny_rects()
        edge_cases()
        clipped()
        link_borders()
        glyph_metrics()
        space_widths()
        glyph_names()
        truetype_spaces()
        corrupted()
