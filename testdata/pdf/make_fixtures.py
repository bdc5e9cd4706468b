#!/usr/bin/python3
"""Writes the small PDF fixtures of the PDF loaders into this folder.

Run with Debian's interpreter (python3-reportlab):
    /usr/bin/python3 testdata/pdf/make_fixtures.py
The output is deterministic (reportlab's invariant mode), so running it again
leaves the committed files unchanged.
"""
import os
import struct
import zlib

from reportlab import rl_config

rl_config.invariant = 1

from reportlab.lib.pagesizes import A4  # noqa: E402
from reportlab.lib.utils import ImageReader  # noqa: E402
from reportlab.pdfbase import pdfmetrics  # noqa: E402
from reportlab.pdfbase.ttfonts import TTFont  # noqa: E402
from reportlab.pdfgen import canvas  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def path(name):
    return os.path.join(HERE, name)


def png_bytes(width, height, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x, y)."""
    rows = b"".join(
        b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width))
        for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(
            ">I", zlib.crc32(body) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def two_columns():
    """Headings in three sizes over two columns of body text, then a blank
    page, then a page with one short line."""
    c = canvas.Canvas(path("two_columns.pdf"), pagesize=A4)
    c.setFont("Helvetica-Bold", 20)
    c.drawString(72, 780, "Annual Report")
    c.setFont("Helvetica-Bold", 14)
    c.drawString(72, 750, "1. Introduction")
    c.drawString(320, 750, "2. Results")
    c.setFont("Helvetica", 10)
    left = ["The first column holds", "several lines of body", "text in a small font."]
    right = ["The second column", "starts at the same", "height on the right."]
    for i, line in enumerate(left):
        c.drawString(72, 720 - 14 * i, line)
    for i, line in enumerate(right):
        c.drawString(320, 720 - 14 * i, line)
    c.setFont("Helvetica-Oblique", 10.5)
    c.setFillColorRGB(1, 0, 0)
    c.drawString(72, 600, "A red note in 10.5 points.")
    c.setFillColorRGB(0, 0, 0)
    c.showPage()
    c.showPage()  # blank page
    c.setFont("Times-Roman", 11.5)
    c.drawString(72, 780, "Last page.")
    c.showPage()
    c.save()


def subset_truetype():
    """Text in an embedded subset TrueType font, with non-ASCII letters."""
    pdfmetrics.registerFont(TTFont("DejaVuSans", DEJAVU))
    c = canvas.Canvas(path("subset_truetype.pdf"), pagesize=A4)
    c.setFont("DejaVuSans", 12)
    c.drawString(72, 780, "Peraturan Menteri — pasal 1 ayat (2)")
    c.drawString(72, 760, "Ünïcödé text: ĳ ø ß €")
    c.showPage()
    c.save()


def links():
    """Linked words: a URI over one word, a URI whose rectangle covers two
    words, an internal jump, and a word that only grazes a link's edge."""
    c = canvas.Canvas(path("links.pdf"), pagesize=A4)
    c.setFont("Helvetica", 12)
    c.drawString(72, 780, "Visit")
    c.setFillColorRGB(0, 0, 1)
    c.drawString(110, 780, "example")
    c.setFillColorRGB(0, 0, 0)
    w = c.stringWidth("example", "Helvetica", 12)
    c.linkURL("https://example.com/a", (110, 777, 110 + w, 791), relative=0)
    # one link over two spans of different colours on one line
    c.drawString(72, 740, "first")
    c.setFillColorRGB(0, 0.5, 0)
    c.drawString(110, 740, "second")
    c.setFillColorRGB(0, 0, 0)
    c.linkURL("https://example.com/b", (70, 737, 160, 751), relative=0)
    # an internal jump never becomes a Markdown link
    c.bookmarkPage("top")
    c.drawString(72, 700, "jump")
    c.linkAbsolute("jump", "top", Rect=(70, 697, 100, 711))
    # a span that only reaches into the outer tenth of the link rectangle
    c.drawString(72, 660, "edge")
    c.linkURL("https://example.com/c", (96, 657, 296, 671), relative=0)
    c.showPage()
    c.save()


def image():
    """One upright image and one drawn upside down, above a caption."""
    img = png_bytes(8, 4, lambda x, y: (x * 30, y * 60, 200))
    reader = ImageReader(__import__("io").BytesIO(img))
    c = canvas.Canvas(path("image.pdf"), pagesize=A4)
    c.drawImage(reader, 72, 600, width=160, height=80)
    c.saveState()
    c.translate(300, 680)
    c.scale(1, -1)
    c.drawImage(reader, 0, 0, width=160, height=80)
    c.restoreState()
    c.setFont("Helvetica", 10)
    c.drawString(72, 580, "Figure 1: a gradient.")
    c.showPage()
    c.drawImage(reader, 72, 600, width=160, height=80)  # a page with only an image
    c.showPage()
    c.save()


def rotated():
    """A page turned by 90 degrees with a linked word and a plain word."""
    c = canvas.Canvas(path("rotated.pdf"), pagesize=A4)
    c.setPageRotation(90)
    c.setFont("Helvetica", 12)
    # reportlab lays the turned page out as a landscape media box
    c.drawString(72, 500, "plain words here")
    c.drawString(72, 420, "linked")
    w = c.stringWidth("linked", "Helvetica", 12)
    c.linkURL("https://example.com/rotated", (72, 417, 72 + w, 431), relative=0)
    c.showPage()
    c.save()


def password():
    from reportlab.lib import pdfencrypt

    enc = pdfencrypt.StandardEncryption("secret", ownerPassword="owner", strength=128)
    c = canvas.Canvas(path("password.pdf"), pagesize=A4, encrypt=enc)
    c.setFont("Helvetica", 12)
    c.drawString(72, 780, "Hidden text.")
    c.showPage()
    c.save()


def long_document():
    """Forty pages of one numbered line each: read on several threads and
    handed over in batches, its pages must still come back in order."""
    c = canvas.Canvas(path("forty_pages.pdf"), pagesize=A4)
    for n in range(1, 41):
        c.setFont("Helvetica", 12)
        c.drawString(72, 780, f"Page {n}")
        c.showPage()
    c.save()


def pdf_from_objects(objects):
    """A PDF file's bytes from its objects' bodies (object i + 1 is
    objects[i]; object 1 is the catalogue)."""
    out = b"%PDF-1.4\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % at for at in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return out


def stream(data, entries=b""):
    return b"<< " + entries + b" /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"


def font_names():
    """Three words in fonts whose names are not plain ASCII: GBK bytes of a
    Chinese name (behind a subset prefix), UTF-8 bytes, and backslash
    sequences that read as escapes."""
    names = [b"ABCDEF+#CB#CE#CC#E5-Bold", b"#E5#AE#8B#E4#BD#93",
             b"A\\u00e9\\uZZ#FF\\U0001F600\\"]
    fonts = b" ".join(b"/F%d %d 0 R" % (i + 1, 5 + i) for i in range(len(names)))
    content = b"BT /F1 12 Tf 72 720 Td (gbk) Tj /F2 12 Tf (utf8) Tj /F3 12 Tf (escapes) Tj ET"
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /Font << " + fonts + b" >> >> >>",
               stream(content)]
    objects += [b"<< /Type /Font /Subtype /Type1 /BaseFont /" + n + b" >>" for n in names]
    with open(path("font_names.pdf"), "wb") as f:
        f.write(pdf_from_objects(objects))


def repeated_page():
    """A page tree of 47 kids over 46 page objects: the second page is
    listed again as the 44th, as in files whose /Kids name one page twice."""
    distinct = 46
    first_page = 4  # object number of the first page; its content follows it
    pages = [first_page + 2 * i for i in range(distinct)]
    kids = pages[:43] + [pages[1]] + pages[43:]
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [" + b" ".join(b"%d 0 R" % k for k in kids) +
               b"] /Count %d >>" % len(kids),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    for i, num in enumerate(pages):
        objects.append(b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %d 0 R "
                       b"/Resources << /Font << /F1 3 0 R >> >> >>" % (num + 1))
        objects.append(stream(b"BT /F1 12 Tf 72 720 Td (page object %d) Tj ET" % (i + 1)))
    with open(path("repeated_page.pdf"), "wb") as f:
        f.write(pdf_from_objects(objects))


def jpx_page():
    """A page of text that also shows an image whose JPX data MuPDF cannot
    read (it fails the page, as it does in MuPDF's Python binding)."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R >> /XObject << /Im1 6 0 R >> >> >>",
               stream(b"BT /F1 12 Tf 72 720 Td (text beside the image) Tj ET "
                      b"q 100 0 0 100 72 500 cm /Im1 Do Q"),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               stream(b"these bytes are no JPX codestream",
                      b"/Type /XObject /Subtype /Image /Width 10 /Height 10 "
                      b"/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /JPXDecode")]
    with open(path("bad_jpx.pdf"), "wb") as f:
        f.write(pdf_from_objects(objects))


def zero_width_ends():
    """Lines with a mark of no width (a Type 3 glyph that draws nothing, in
    a font of its own size) in the middle and at the end: MuPDF's Python
    binding keeps the first and drops the last. Then a letter over the
    page's left edge above a line on the page: the block covers the line
    only."""
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
            b"/CMapName /ZWNJ def 1 begincodespacerange <00> <FF> endcodespacerange "
            b"1 beginbfchar <41> <E000> endbfchar endcmap CMapName currentdict /CMap "
            b"defineresource pop end end")
    content = (b"BT /F1 12 Tf 72 720 Td (before) Tj /F2 6 Tf (A) Tj /F1 12 Tf (after) Tj ET "
               b"BT /F1 12 Tf 72 690 Td (at the end) Tj /F2 6 Tf (A) Tj ET "
               b"BT /F1 12 Tf -6 660 Td (W) Tj 0 -14 Td (the line under it) Tj ET")
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>",
               b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
               b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
               b"/Resources << /Font << /F1 5 0 R /F2 6 0 R >> >> >>",
               stream(content),
               b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
               b"<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] "
               b"/FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << /a 8 0 R >> "
               b"/Encoding << /Type /Encoding /Differences [65 /a] >> /FirstChar 65 "
               b"/LastChar 65 /Widths [0] /ToUnicode 7 0 R >>",
               stream(cmap), stream(b"0 0 d0")]
    with open(path("zero_width_ends.pdf"), "wb") as f:
        f.write(pdf_from_objects(objects))


def broken():
    with open(path("broken.pdf"), "wb") as f:
        f.write(b"%PDF-1.4\nthis is not a PDF body at all\n%%EOF\n")
    with open(path("empty.pdf"), "wb"):
        pass


if __name__ == "__main__":
    two_columns()
    subset_truetype()
    links()
    image()
    rotated()
    password()
    long_document()
    broken()
    font_names()
    repeated_page()
    jpx_page()
    zero_width_ends()
