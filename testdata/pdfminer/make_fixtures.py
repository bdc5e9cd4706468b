#!/usr/bin/python3
"""Writes the small PDFs that the paragraph and word loaders are tested on.

Run with Debian's interpreter (python3-reportlab, fonts-dejavu-core):
    /usr/bin/python3 testdata/pdfminer/make_fixtures.py
Each file shows one family of cases; the hand-written ones set every text
state operator and font dictionary entry explicitly.
"""
import os
import zlib

from reportlab.lib.pagesizes import A4, letter
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def path(name):
    return os.path.join(HERE, name)


def paragraphs():
    """Standard fonts (no ToUnicode, no embedding): paragraphs, columns,
    mixed styles, inserted and real spaces, space runs, a page with no text,
    text inside a form XObject, a page taller than A4."""
    c = canvas.Canvas(path("paragraphs.pdf"), pagesize=A4, invariant=1)
    c.setFont("Helvetica-Bold", 16)
    c.drawString(72, 770, "Quarterly report")
    c.setFont("Helvetica", 11)
    y = 740
    for line in ["Revenue grew in every region this",
                 "quarter, led by the northern",
                 "offices and new partners."]:
        c.drawString(72, y, line)
        y -= 13.2
    # Two boxes whose top edges are equal: the left one must come first.
    c.drawString(320, 640, "Right column first line")
    c.drawString(320, 626.8, "right column second line")
    c.drawString(72, 640, "Left column first line")
    c.drawString(72, 626.8, "left column second line")
    # Words separated only by a gap (no space character in the content).
    t = c.beginText(72, 560)
    t.setFont("Helvetica", 11)
    t.textOut("Gap")
    t.moveCursor(40, 0)
    t.textOut("separated")
    c.drawText(t)
    # Runs of spaces inside one line.
    c.drawString(72, 530, "a  b   c    d     e")
    # A word that changes font and size in the middle.
    t = c.beginText(72, 500)
    t.setFont("Times-Roman", 12)
    t.textOut("Mix")
    t.setFont("Times-Bold", 10)
    t.textOut("ed")
    t.setFont("Times-Roman", 12)
    t.textOut("Style word")
    c.drawText(t)
    # Sizes that round half to even: 10.5 -> 10, 11.5 -> 12.
    c.setFont("Courier", 10.5)
    c.drawString(72, 460, "half even")
    c.setFont("Courier", 11.5)
    c.drawString(300, 460, "half odd")
    # Text drawn inside a form XObject sits in a figure, not in a text box.
    c.beginForm("stamp")
    c.setFont("Helvetica", 9)
    c.drawString(72, 400, "Inside a form")
    c.endForm()
    c.doForm("stamp")
    c.rect(60, 380, 300, 40)
    c.showPage()
    # A page without any text.
    c.setFillColorRGB(0.5, 0.5, 0.5)
    c.rect(100, 100, 200, 200, fill=1)
    c.showPage()
    c.setPageSize((612, 1008))
    c.setFont("Helvetica", 12)
    c.drawString(72, 960, "Third page on legal paper")
    c.drawString(72, 300, "Lower paragraph of the third page")
    c.showPage()
    c.save()


def subset_truetype():
    """An embedded subset TrueType font with non-ASCII text."""
    pdfmetrics.registerFont(TTFont("DejaVuSans", DEJAVU))
    c = canvas.Canvas(path("subset_truetype.pdf"), pagesize=letter, invariant=1)
    c.setFont("DejaVuSans", 12)
    c.drawString(72, 700, "Peraturan Menteri tentang pajak")
    c.drawString(72, 685, "Grüße aus Köln – naïve café")
    c.setFont("DejaVuSans", 9)
    c.drawString(72, 600, "Pasal 1 ayat (2) huruf b")
    c.setFont("Helvetica", 9)
    c.drawString(250, 600, "mixed with a standard font")
    c.showPage()
    c.save()


def encrypted():
    c = canvas.Canvas(path("encrypted.pdf"), encrypt="secret", invariant=1)
    c.drawString(72, 700, "Locked text")
    c.showPage()
    c.save()


def write_pdf(name, objects, pages, extra_trailer=""):
    """Writes objects (1-based, bytes) with a page tree of `pages` (object
    numbers of the page dictionaries, which name parent 2)."""
    out = bytearray(b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n")
    offsets = []
    objects = dict(objects)
    objects[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    kids = " ".join("%d 0 R" % p for p in pages)
    objects[2] = ("<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, len(pages))).encode()
    count = max(objects)
    for num in range(1, count + 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % num + objects[num] + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (count + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R %s>>\nstartxref\n%d\n%%%%EOF\n" % (
        count + 1, extra_trailer.encode(), xref)
    with open(path(name), "wb") as f:
        f.write(bytes(out))


def stream(data, compress=True):
    if compress:
        body = zlib.compress(data)
        return b"<< /Length %d /Filter /FlateDecode >>\nstream\n" % len(body) + body + b"\nendstream"
    return b"<< /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def tiny_truetype():
    """A TrueType font reduced to the table directory and a cmap whose
    format 4 subtable maps "A", "B", "C" to glyphs 1, 2, 3: enough for a CID
    font without ToUnicode to get its text from the font program."""
    import struct
    seg_end, seg_start, seg_delta = [0x43, 0xFFFF], [0x41, 0xFFFF], [1 - 0x41, 1]
    body = b"".join(struct.pack(">H", v) for v in seg_end) + b"\0\0"
    body += b"".join(struct.pack(">H", v) for v in seg_start)
    body += b"".join(struct.pack(">h", v) for v in seg_delta) + b"\0\0\0\0"
    fmt4 = struct.pack(">HHHHHHH", 4, 14 + len(body), 0, 4, 4, 1, 0) + body
    cmap = struct.pack(">HHHHL", 0, 1, 3, 1, 12) + fmt4
    return struct.pack(">LHHHH", 0x00010000, 1, 16, 0, 0) + b"cmap" + struct.pack(">LLL", 0, 28, len(cmap)) + cmap


TO_UNICODE = b"""/CIDInit /ProcSet findresource begin
12 dict begin
begincmap
/CMapName /Custom def
1 begincodespacerange <00> <FF> endcodespacerange
3 beginbfchar
<41> <0041>
<42> <00660069>
<43> <>
endbfchar
1 beginbfrange
<61> <63> <0061>
endbfrange
endcmap
CMapName currentdict /CMap defineresource pop
end
end
"""


def font_cases():
    """Fonts without a ToUnicode map (standard encodings, Differences with
    known, ligature and unknown glyph names, a CID font whose codes have no
    Unicode), a ToUnicode map giving a ligature and an empty text, and the
    text state operators (Tc, Tw, Tz, Ts, TL, TJ adjustments, Tm), a
    vertical CID font, a Type 3 font, a CID TrueType font whose text comes
    from its own character map. A font
    missing from the resources has no widths: its characters stand alone as
    empty lines, which become boxes without a font."""
    content = b"""
BT /F1 12 Tf 72 720 Td (Plain Widths font) Tj ET
BT /F2 12 Tf 72 690 Td (\\001\\002\\003 abc) Tj ET
BT /F3 14 Tf 72 660 Td (AB CAab) Tj ET
BT /F4 12 Tf 72 630 Td <0005000600070008> Tj ET
BT /F1 10 Tf 2 Tc 72 600 Td (Spaced out) Tj 0 Tc ET
BT /F1 10 Tf 6 Tw 72 580 Td (Word spacing here) Tj 0 Tw ET
BT /F1 10 Tf 150 Tz 72 560 Td (Wide text) Tj 100 Tz ET
BT /F1 10 Tf 72 540 Td (Base) Tj 4 Ts (rise) Tj 0 Ts ET
BT /F1 10 Tf 72 520 Td [(Kern)-250(ed)-2000(apart)] TJ ET
BT /F1 10 Tf 14 TL 72 490 Td (First via quote) Tj (Second line) ' (Third line) ' ET
BT 0.866 0.5 -0.5 0.866 300 300 Tm /F1 10 Tf (Rotated text) Tj ET
BT /F1 10 Tf 72 300 Td 2 w (   ) Tj ET
BT /F5 10 Tf 72 260 Td (Big descent font) Tj ET
BT /F6 20 Tf 500 700 Td <000100020003> Tj ET
BT /F7 10 Tf 72 230 Td (ABC) Tj ET
BT /F9 10 Tf 72 200 Td (Zw) Tj ET
BT /F8 10 Tf 300 200 Td <00010002000300010009> Tj ET
"""
    widths = " ".join(["500"] * 224)
    objects = {
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 7 0 R /F4 8 0 R /F5 12 0 R "
           b"/F6 15 0 R /F7 17 0 R /F8 19 0 R >> >> >>",
        4: stream(content),
        # A non-standard simple font with widths and a descriptor, no ToUnicode.
        5: ("<< /Type /Font /Subtype /TrueType /BaseFont /PlainSans /FirstChar 32 /LastChar 255 "
            "/Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor 9 0 R >>" % widths).encode(),
        # Differences: a ligature glyph, a uniXXXX name and a name without Unicode.
        6: b"<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman "
           b"/Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding "
           b"/Differences [1 /fi /uni00E9 /mysteryglyph] >> >>",
        # ToUnicode: B gives two characters, C gives nothing.
        7: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 10 0 R >>",
        # A CID font with Identity-H and no ToUnicode: every character is (cid:N).
        8: b"<< /Type /Font /Subtype /Type0 /BaseFont /NoMapCID /Encoding /Identity-H "
           b"/DescendantFonts [11 0 R] >>",
        9: b"<< /Type /FontDescriptor /FontName /ABCDEF+PlainSans /Flags 32 "
           b"/FontBBox [-100 -250 1000 900] /ItalicAngle 0 /Ascent 800 /Descent -200 "
           b"/CapHeight 700 /StemV 80 /MissingWidth 250 >>",
        10: stream(TO_UNICODE, compress=False),
        11: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /NoMapCID "
            b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
            b"/FontDescriptor 13 0 R /DW 600 /W [5 [700 800]] >>",
        # A positive Descent (written by some producers) counts as negative.
        12: ("<< /Type /Font /Subtype /TrueType /BaseFont /BigDescent /FirstChar 32 /LastChar 255 "
             "/Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor 14 0 R >>" % widths).encode(),
        13: b"<< /Type /FontDescriptor /FontName /NoMapCID /Flags 4 "
            b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            b"/CapHeight 700 /StemV 80 >>",
        14: b"<< /Type /FontDescriptor /FontName /BigDescent /Flags 32 "
            b"/FontBBox [0 -300 1000 900] /ItalicAngle 0 /Ascent 900 /Descent 300 "
            b"/CapHeight 700 /StemV 80 >>",
        # Vertical writing: Identity-V with per-glyph displacements.
        15: b"<< /Type /Font /Subtype /Type0 /BaseFont /VerticalCID /Encoding /Identity-V "
            b"/DescendantFonts [16 0 R] >>",
        16: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /VerticalCID "
            b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
            b"/FontDescriptor 13 0 R /W2 [2 [-900 400 850]] /DW2 [880 -1000] >>",
        # A Type 3 font: metrics from its font matrix and box, no descriptor.
        17: b"<< /Type /Font /Subtype /Type3 /FontBBox [0 -100 500 700] "
            b"/FontMatrix [0.002 0 0 0.002 0 0] /FirstChar 65 /LastChar 67 /Widths [400 300 250] "
            b"/Encoding << /Type /Encoding /Differences [65 /A /g2 /C] >> "
            b"/CharProcs << /A 18 0 R /g2 18 0 R /C 18 0 R >> /Resources << >> >>",
        18: stream(b"400 0 0 0 300 600 d1 0 0 300 600 re f", compress=False),
        # A CID TrueType font without ToUnicode: text from the font's cmap.
        19: b"<< /Type /Font /Subtype /Type0 /BaseFont /TinyTT /Encoding /Identity-H "
            b"/DescendantFonts [20 0 R] >>",
        20: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /TinyTT "
            b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> "
            b"/FontDescriptor 21 0 R /DW 500 >>",
        21: b"<< /Type /FontDescriptor /FontName /GHIJKL+TinyTT /Flags 4 "
            b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            b"/CapHeight 700 /StemV 80 /FontFile2 22 0 R >>",
        22: stream(tiny_truetype()),
    }
    write_pdf("font_cases.pdf", objects, [3])


def reading_cases():
    """What a reader must take as pdfminer.six 20260107 takes it: a
    browser-printed page whose scale matrix is an over-long decimal (a
    56.25-point font at 0.23999999 is 13.4999994, size 13, where a 32-bit
    float would make 13.5 and size 14), a JPX image whose data no decoder
    reads, a font name that is not UTF-8 (GBK), CID fonts on the predefined
    CJK CMaps without ToUnicode (Chinese UCS-2, Japanese Shift-JIS), and a
    TrueType font without an Encoding (WinAnsi: code 0x27 is the straight
    quote), with a ruled table of such text."""
    content = (
        b"q 0.23999999 0 0 -0.23999999 0 792 cm\n"
        b"BT /F1 56.25 Tf 1 0 0 -1 300 400 Tm (Browser printed line) Tj ET\n"
        b"BT /F1 56.25 Tf 1 0 0 -1 300 470 Tm (and its second line) Tj ET Q\n"
        b"q 100 0 0 80 72 500 cm /Im1 Do Q\n"
        b"BT /F2 12 Tf 72 460 Td (Name in GBK) Tj ET\n"
        b"BT /F3 14 Tf 72 420 Td <4E2D65870041> Tj ET\n"
        b"BT /F4 14 Tf 72 380 Td <93FA967B8CEA> Tj ET\n"
        b"BT /F5 12 Tf 72 340 Td (It's plain) Tj ET\n"
        # A ruled table whose cells hold the same fonts' text.
        b"0.5 w 72 150 m 372 150 l S 72 200 m 372 200 l S 72 250 m 372 250 l S\n"
        b"72 150 m 72 250 l S 222 150 m 222 250 l S 372 150 m 372 250 l S\n"
        b"BT /F3 12 Tf 80 220 Td <4E2D6587> Tj ET BT /F4 12 Tf 230 220 Td <93FA967B> Tj ET\n"
        b"BT /F5 12 Tf 80 170 Td (It's) Tj ET BT /F2 12 Tf 230 170 Td (GBK) Tj ET\n"
    )
    widths = " ".join(["500"] * 224)
    jpx = b"\x00\x00\x00\x0cjP  \r\n\x87\n" + b"\xff" * 40
    objects = {
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R /F2 6 0 R /F3 8 0 R /F4 10 0 R /F5 12 0 R >> "
           b"/XObject << /Im1 13 0 R >> >> >>",
        4: stream(content),
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        6: ("<< /Type /Font /Subtype /TrueType /BaseFont /#CB#CE#CC#E5 /FirstChar 32 "
            "/LastChar 255 /Widths [%s] /Encoding /WinAnsiEncoding /FontDescriptor 7 0 R >>"
            % widths).encode(),
        7: b"<< /Type /FontDescriptor /FontName /ABCDEF+#CB#CE#CC#E5 /Flags 32 "
           b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
           b"/CapHeight 700 /StemV 80 >>",
        8: b"<< /Type /Font /Subtype /Type0 /BaseFont /STSong-Light /Encoding /UniGB-UCS2-H "
           b"/DescendantFonts [9 0 R] >>",
        9: b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /STSong-Light "
           b"/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 4 >> "
           b"/FontDescriptor 11 0 R /DW 1000 >>",
        10: b"<< /Type /Font /Subtype /Type0 /BaseFont /HeiseiMin-W3 /Encoding /90ms-RKSJ-H "
            b"/DescendantFonts [14 0 R] >>",
        11: b"<< /Type /FontDescriptor /FontName /STSong-Light /Flags 4 "
            b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            b"/CapHeight 700 /StemV 80 >>",
        12: ("<< /Type /Font /Subtype /TrueType /BaseFont /PlainSerif /FirstChar 32 "
             "/LastChar 255 /Widths [%s] /FontDescriptor 15 0 R >>" % widths).encode(),
        13: b"<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB "
            b"/BitsPerComponent 8 /Filter /JPXDecode /Length %d >>\nstream\n" % len(jpx)
            + jpx + b"\nendstream",
        14: b"<< /Type /Font /Subtype /CIDFontType0 /BaseFont /HeiseiMin-W3 "
            b"/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 2 >> "
            b"/FontDescriptor 16 0 R /DW 1000 >>",
        15: b"<< /Type /FontDescriptor /FontName /PlainSerif /Flags 32 "
            b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            b"/CapHeight 700 /StemV 80 >>",
        16: b"<< /Type /FontDescriptor /FontName /HeiseiMin-W3 /Flags 4 "
            b"/FontBBox [0 -200 1000 800] /ItalicAngle 0 /Ascent 800 /Descent -200 "
            b"/CapHeight 700 /StemV 80 >>",
    }
    write_pdf("reading_cases.pdf", objects, [3])


def rotated_pages():
    """Page rotation and a media box that does not start at the origin."""
    content = b"BT /F1 12 Tf 120 700 Td (Rotated page text) Tj ET\n" \
              b"BT /F1 12 Tf 120 680 Td (second line here) Tj ET"
    offset = b"BT /F1 12 Tf 150 250 Td (Offset media box) Tj ET"
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
    objects = {
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 "
           b"/Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >> >>",
        4: font,
        5: stream(content),
        6: b"<< /Type /Page /Parent 2 0 R /MediaBox [100 100 500 400] "
           b"/Contents 7 0 R /Resources << /Font << /F1 4 0 R >> >> >>",
        7: stream(offset),
        8: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 180 "
           b"/Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >> >>",
        9: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 270 "
           b"/Contents 5 0 R /Resources << /Font << /F1 4 0 R >> >> >>",
    }
    write_pdf("rotated_pages.pdf", objects, [3, 6, 8, 9])


def self_drawing_form():
    """A form XObject that draws itself: pdfminer recurses until Python's
    stack runs out; the loaders must read the page's own text and stop."""
    content = b"BT /F1 12 Tf 72 700 Td (Page text) Tj ET /Fm0 Do\n"
    form = b"BT /F1 12 Tf 72 600 Td (Form text) Tj ET /Fm0 Do\n"
    objects = {
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
           b"/Resources << /Font << /F1 5 0 R >> /XObject << /Fm0 6 0 R >> >> >>",
        4: stream(content),
        5: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        6: (b"<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] "
            b"/Resources << /Font << /F1 5 0 R >> /XObject << /Fm0 6 0 R >> >> "
            b"/Length %d >>\nstream\n" % len(form)) + form + b"\nendstream",
    }
    write_pdf("self_drawing_form.pdf", objects, [3])


def corrupted():
    with open(path("paragraphs.pdf"), "rb") as f:
        data = f.read()
    with open(path("corrupted.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\n" + b"\x00garbage" * 50)
    del data


def main():
    paragraphs()
    subset_truetype()
    encrypted()
    font_cases()
    reading_cases()
    rotated_pages()
    self_drawing_form()
    corrupted()


if __name__ == "__main__":
    main()
