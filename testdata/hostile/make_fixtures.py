#!/usr/bin/env python3
"""Writes the crafted PDFs the loaders must refuse or survive, each a few KB.

Every file is built byte by byte here: repetitive payloads (deep nesting,
huge tables, long strings) are Flate-compressed streams, and big object
lists go into a compressed object stream, so a file that states or implies
millions of things stays small.

    /usr/bin/python3 testdata/hostile/make_fixtures.py   # rewrites the folder
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

FONT = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"


def stream(body, extra=b"", compress=True):
    """A stream object's text, Flate-compressed unless told otherwise."""
    if compress:
        body = zlib.compress(body, 9)
        extra = b"/Filter /FlateDecode " + extra
    return b"<< " + extra + b"/Length %d >>\nstream\n" % len(body) + body + b"\nendstream"


def pdf(objects, root=1, trailer_extra=b"", objstm=(), missing=()):
    """A PDF of `objects` (number -> body). Numbers in `objstm` go into one
    compressed object stream behind a cross-reference stream; otherwise a
    classic xref table is written. Numbers in `missing` are put in the
    object stream by the cross-reference stream but are not in it."""
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    plain = {n: b for n, b in objects.items() if n not in objstm}
    for n in sorted(plain):
        offsets[n] = len(out)
        out += b"%d 0 obj\n" % n + plain[n] + b"\nendobj\n"
    size = max(list(objects) + list(missing)) + 1
    if not objstm:
        xref = len(out)
        out += b"xref\n0 %d\n0000000000 65535 f \n" % size
        for n in range(1, size):
            out += b"%010d 00000 n \n" % offsets[n] if n in offsets else b"0000000000 65535 f \n"
        out += b"trailer\n<< /Size %d /Root %d 0 R " % (size, root) + trailer_extra + b">>\n"
        out += b"startxref\n%d\n%%%%EOF\n" % xref
        return bytes(out)
    # Object stream holding the listed objects, then an xref stream.
    stm_num, xref_num = size, size + 1
    head, body = bytearray(), bytearray()
    index = {}
    for i, n in enumerate(objstm):
        index[n] = i
        head += b"%d %d " % (n, len(body))
        body += objects[n] + b"\n"
    for n in missing:
        index[n] = len(objstm)
    offsets[stm_num] = len(out)
    data = bytes(head) + bytes(body)
    out += b"%d 0 obj\n" % stm_num + stream(
        data, b"/Type /ObjStm /N %d /First %d " % (len(objstm), len(head))) + b"\nendobj\n"
    offsets[xref_num] = len(out)
    rows = bytearray()
    for n in range(xref_num + 1):
        if n in index:
            rows += struct.pack(">BIH", 2, stm_num, index[n])
        elif n in offsets:
            rows += struct.pack(">BIH", 1, offsets[n], 0)
        else:
            rows += struct.pack(">BIH", 0, 0, 0xFFFF)
    out += b"%d 0 obj\n" % xref_num + stream(
        bytes(rows), b"/Type /XRef /Size %d /W [1 4 2] /Root %d 0 R " % (xref_num + 1, root)
        + trailer_extra) + b"\nendobj\n"
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[xref_num]
    return bytes(out)


def one_page(content, resources=b"<< /Font << /F1 4 0 R >> >>", mediabox=b"[0 0 200 200]",
             extra=None):
    """Catalog 1, pages 2, page 3, font 4, contents 5, then `extra` objects."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox " + mediabox + b" /Resources " + resources
           + b" /Contents 5 0 R >>",
        4: FONT,
        5: stream(content),
    }
    objs.update(extra or {})
    return pdf(objs)


def text_page(text, font=b"F1"):
    return b"BT /" + font + b" 12 Tf 20 100 Td (" + text + b") Tj ET"


# ---- depth ---------------------------------------------------------------

def deep_tounicode():
    """A ToUnicode CMap whose bfrange value is an array nested 200,000 deep."""
    cmap = (b"/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
            b"1 beginbfrange\n<41> <41> " + b"[" * 200000 + b"]" * 200000
            + b"\nendbfrange\nendcmap end end\n")
    font = b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 6 0 R >>"
    return one_page(text_page(b"A"), extra={4: font, 6: stream(cmap)})


def deep_type1():
    """A Type 1 font program (no /Encoding) whose clear text nests 200,000
    procedures."""
    program = b"%!PS-AdobeFont-1.0: Deep\n/Encoding 256 array\n" + b"{" * 200000 + b"}" * 200000
    font = (b"<< /Type /Font /Subtype /Type1 /BaseFont /Deep /FirstChar 65 /LastChar 65"
            b" /Widths [500] /FontDescriptor 6 0 R >>")
    desc = (b"<< /Type /FontDescriptor /FontName /Deep /Flags 32 /FontBBox [0 0 500 700]"
            b" /ItalicAngle 0 /Ascent 700 /Descent -200 /CapHeight 700 /StemV 80"
            b" /FontFile 7 0 R >>")
    ff = stream(program, b"/Length1 %d /Length2 0 /Length3 0 " % len(program))
    return one_page(text_page(b"A"), extra={4: font, 6: desc, 7: ff})


# ---- sizes taken from the file -------------------------------------------

def cid_font(extra_font=b"", descriptor_extra=b"", to_unicode=None):
    objs = {
        4: b"<< /Type /Font /Subtype /Type0 /BaseFont /Wide /Encoding /Identity-H"
           b" /DescendantFonts [6 0 R]" + (b" /ToUnicode 8 0 R" if to_unicode else b"") + b" >>",
        6: b"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Wide"
           b" /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >>"
           b" /FontDescriptor 7 0 R " + extra_font + b">>",
        7: b"<< /Type /FontDescriptor /FontName /Wide /Flags 32 /FontBBox [0 0 500 700]"
           b" /ItalicAngle 0 /Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 "
           + descriptor_extra + b">>",
    }
    if to_unicode:
        objs[8] = stream(to_unicode)
    return objs


def wide_w_array():
    """/W states one width for two billion codes."""
    return one_page(b"BT /F1 12 Tf 20 100 Td <0041> Tj ET",
                    extra=cid_font(b"/W [0 2000000000 500] "))


def cmap_full_range():
    """A ToUnicode bfrange over the whole 4-byte code space."""
    cmap = (b"begincmap\n1 begincodespacerange <00000000> <FFFFFFFF> endcodespacerange\n"
            b"1 beginbfrange\n<00000000> <FFFFFFFF> <0041>\nendbfrange\nendcmap\n")
    return one_page(b"BT /F1 12 Tf 20 100 Td <0041> Tj ET", extra=cid_font(to_unicode=cmap))


def truetype_cmap():
    """An embedded TrueType font whose format 4 cmap lists 32,767 segments
    that each cover all 65,536 codes."""
    seg = 32767
    sub = bytearray(struct.pack(">HHHHHHH", 4, 0, 0, seg * 2, 0, 0, 0))
    sub += struct.pack(">H", 0xFFFF) * seg + b"\0\0" + struct.pack(">H", 0) * seg
    sub += struct.pack(">h", 0) * seg + struct.pack(">H", 0) * seg
    cmap = struct.pack(">HHHHI", 0, 1, 3, 1, 12) + bytes(sub)
    font = bytearray(struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0))
    font += b"cmap" + struct.pack(">III", 0, 12 + 16, len(cmap)) + cmap
    objs = cid_font(descriptor_extra=b"/FontFile2 9 0 R ")
    objs[9] = stream(bytes(font))
    return one_page(b"BT /F1 12 Tf 20 100 Td <0041> Tj ET", extra=objs)


def page_tree(tree, text, parent=2):
    """Catalog 1, page-tree root 2 (`tree`), page 3 under `parent`, font 4,
    contents 5 showing `text`."""
    return {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: tree,
        3: b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 200]" % parent
           + b" /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
        4: FONT,
        5: stream(text_page(text)),
    }


def count_huge():
    """/Count says a hundred million pages; /Kids holds one."""
    return pdf(page_tree(b"<< /Type /Pages /Kids [3 0 R] /Count 100000000 >>", b"one page"))


def same_page_100k():
    """One page object listed 100,000 times in /Kids (in an object stream)."""
    objs = page_tree(b"<< /Type /Pages /Kids [" + b"3 0 R " * 100000 + b"] /Count 100000 >>",
                     b"the same page")
    return pdf(objs, objstm=(1, 2, 3, 4))


def objstm_missing_kid():
    """A readable page, then 100,000 kids naming one object that the
    cross-reference stream puts in an object stream that lacks it."""
    objs = page_tree(b"<< /Type /Pages /Kids [6 0 R " + b"3 0 R " * 100000 + b"] /Count 100001 >>",
                     b"the readable page")
    objs[6] = objs.pop(3)
    return pdf(objs, objstm=(1, 2, 4), missing=(3,))


def objstm_missing_kids():
    """A readable page, then 10,000 different kids that the cross-reference
    stream puts in an object stream that lacks them all."""
    missing = range(10, 10010)
    objs = page_tree(b"<< /Type /Pages /Kids [6 0 R " + b"".join(b"%d 0 R " % n for n in missing)
                     + b"] /Count 10001 >>", b"the readable page")
    objs[6] = objs.pop(3)
    return pdf(objs, objstm=(1, 2, 4), missing=missing)


def kids_not_dicts():
    """A page, then 50,000 numbers among the kids of the page tree."""
    objs = page_tree(b"<< /Type /Pages /Kids [3 0 R " + b"0 " * 50000 + b"] /Count 50001 >>",
                     b"the one page")
    return pdf(objs, objstm=(1, 2, 3, 4))


def huge_mediabox():
    """A 1e9-point page with one character drawn at a size of 1e8."""
    return one_page(b"BT /F1 100000000 Tf 0 0 Td (A) Tj ET",
                    mediabox=b"[0 0 1000000000 1000000000]")


def long_string():
    """One Tj showing ten million characters."""
    return one_page(b"BT /F1 1 Tf 0 100 Td (" + b"a" * 10_000_000 + b") Tj ET")


# ---- exponential content -------------------------------------------------

def form_bomb(depth=26):
    """26 forms, each drawing the next twice: 2^26 leaf draws."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]"
           b" /Resources << /XObject << /X 10 0 R >> >> /Contents 5 0 R >>",
        5: stream(b"/X Do"),
    }
    for i in range(depth):
        n = 10 + i
        if i + 1 < depth:
            body, res = b"/X Do /X Do", b"/Resources << /XObject << /X %d 0 R >> >> " % (n + 1)
        else:
            body, res = b"0 0 1 1 re f", b""
        objs[n] = stream(body, b"/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + res)
    objs[4] = FONT
    return pdf(objs)


def skewed_image(draws=400, apart=0):
    """One 2000x2000 grey image drawn 400 times with a skew."""
    w = h = 2000
    image = stream(b"\x80" * (w * h),
                   b"/Type /XObject /Subtype /Image /Width %d /Height %d"
                   b" /ColorSpace /DeviceGray /BitsPerComponent 8 " % (w, h))
    shown = b"".join(b"q 150 20 30 150 20 %d cm /Im Do Q " % (20 + i % 20 * apart)
                     for i in range(draws))
    return one_page(shown + text_page(b"text"),
                    resources=b"<< /Font << /F1 4 0 R >> /XObject << /Im 6 0 R >> >>",
                    extra={6: image})


def skewed_image_150():
    """The same image drawn 150 times at places a little apart: under the
    page's pixel bound, so each drawing becomes an image element."""
    return skewed_image(150, apart=1)


# ---- one bad image -------------------------------------------------------

def three_pages_image_on_2(image, text_first=False):
    """Three pages of text; page 2 also draws `image` (object 10)."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 6 0 R 8 0 R] /Count 3 >>",
        4: FONT,
        10: image,
    }
    res = b"<< /Font << /F1 4 0 R >> /XObject << /Im 10 0 R >> >>"
    for page, (num, contents) in enumerate(((3, 5), (6, 7), (8, 9)), start=1):
        objs[num] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources " + res
                     + b" /Contents %d 0 R >>" % contents)
        draw = b"q 50 0 0 50 20 20 cm /Im Do Q " if page == 2 else b""
        text = text_page(b"page %d text" % page)
        objs[contents] = stream(text + b" " + draw if text_first else draw + text)
    return pdf(objs)


def bad_image_page2():
    """Three pages of text; page 2 also shows a JPEG whose data is garbage."""
    return three_pages_image_on_2(stream(
        b"\xff\xd8\xff\xe0 not a jpeg at all " * 8,
        b"/Type /XObject /Subtype /Image /Width 64 /Height 64"
        b" /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode ", compress=False))


# ---- broken structure ----------------------------------------------------

def root_missing():
    """The trailer's /Root names an object the file does not hold."""
    objs = page_tree(b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>", b"orphan")
    del objs[1]
    return pdf(objs, root=9)


def prev_self():
    """An xref section whose /Prev points back at itself, and a /Root that
    the section does not hold."""
    body = one_page(text_page(b"loop"))
    start = body.rindex(b"startxref\n") + len(b"startxref\n")
    xref = int(body[start:body.index(b"\n", start)])
    return body.replace(b"/Root 1 0 R ", b"/Root 7 0 R /Prev %d " % xref)


def page_tree_cycle():
    """A page-tree node that lists itself among its kids."""
    objs = page_tree(b"<< /Type /Pages /Kids [6 0 R] /Count 2 >>", b"cycle", parent=6)
    objs[6] = b"<< /Type /Pages /Parent 2 0 R /Kids [6 0 R 3 0 R] /Count 2 >>"
    return pdf(objs)


# ---- pages MuPDF fails on ---------------------------------------------------

def image_page(image):
    """A line of text, then image object 6 drawn."""
    return one_page(text_page(b"text before the image") + b" q 100 0 0 100 0 0 cm /Im Do Q",
                    resources=b"<< /Font << /F1 4 0 R >> /XObject << /Im 6 0 R >> >>",
                    extra={6: image})


def image_zero_width():
    """An image XObject of width 0."""
    return image_page(stream(b"\0" * 100, b"/Type /XObject /Subtype /Image /Width 0 /Height 10"
                             b" /ColorSpace /DeviceGray /BitsPerComponent 8 ", compress=False))


def image_not_stream():
    """An image XObject that is a dictionary without a stream."""
    return image_page(b"<< /Type /XObject /Subtype /Image /Width 10 /Height 10"
                      b" /ColorSpace /DeviceGray /BitsPerComponent 8 >>")


# ---- plain pages (file replaced mid-load, concurrent renders) -----------

def pages(label, count):
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 4: FONT}
    kids = []
    for i in range(count):
        page, contents = 10 + 2 * i, 11 + 2 * i
        kids.append(b"%d 0 R" % page)
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents %d 0 R"
                      b" /Resources << /Font << /F1 4 0 R >> >> >>" % contents)
        objs[contents] = stream(text_page(b"%s page %d" % (label, i + 1)))
    objs[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % count
    return pdf(objs)


# ---- more that lost text or ran without bound ---------------------------

def count_negative():
    """/Count -1 over a tree that holds one page."""
    return pdf(page_tree(b"<< /Type /Pages /Kids [3 0 R] /Count -1 >>", b"counted below zero"))


def huge_image_pages():
    """Three pages of text; page 2 also draws a 100000 x 100000 image whose
    data is 100 bytes."""
    return three_pages_image_on_2(stream(
        b"\x80" * 100, b"/Type /XObject /Subtype /Image /Width 100000 /Height 100000"
        b" /ColorSpace /DeviceRGB /BitsPerComponent 8 ", compress=False), text_first=True)


def unknown_operators():
    """A page showing text between a million unknown operators."""
    junk = b"zz " * 1_000_000
    return one_page(text_page(b"before the noise") + b" " + junk
                    + b"BT /F1 12 Tf 20 50 Td (after the noise) Tj ET")


def deep_page_dict(depth=100_000):
    """Three pages of text; the dictionary of page 2 nests a key 100,000
    levels deep (in a compressed object stream, so the file stays small)."""
    deep = b"<< /A " * depth + b"1" + b" >>" * depth
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 4: FONT}
    kids = []
    for i in range(3):
        page, contents = 10 + 2 * i, 11 + 2 * i
        kids.append(b"%d 0 R" % page)
        objs[page] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents %d 0 R"
                      b" /Resources << /Font << /F1 4 0 R >> >>" % contents
                      + (b" /Deep " + deep if i == 1 else b"") + b" >>")
        objs[contents] = stream(text_page(b"page %d text" % (i + 1)))
    objs[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count 3 >>"
    return pdf(objs, objstm=(12,))


def tiny_tiling_step():
    """Text, then the page filled with a tiling pattern whose cell repeats
    every 0.001 points: 4e10 cells over the page."""
    pattern = stream(b"0 0 1 1 re f", b"/Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1"
                     b" /BBox [0 0 1 1] /XStep 0.001 /YStep 0.001 /Resources << >> ")
    return one_page(text_page(b"before the pattern") + b" /Pattern cs /P1 scn 0 0 200 200 re f",
                    resources=b"<< /Font << /F1 4 0 R >> /Pattern << /P1 6 0 R >> >>",
                    extra={6: pattern})


def huge_page_fills(pages=32, fills=2000):
    """32 pages of 6400 x 6400 points, each filling its whole area 2,000
    times: at 150 dpi each fill paints the most pixels a page may have."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>", 4: FONT,
            5: stream(b"0.5 g " + b"0 0 6400 6400 re f\n" * fills + text_page(b"huge page"))}
    kids = []
    for i in range(pages):
        kids.append(b"%d 0 R" % (10 + i))
        objs[10 + i] = (b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 6400 6400] /Contents 5 0 R"
                        b" /Resources << /Font << /F1 4 0 R >> >> >>")
    objs[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count %d >>" % pages
    return pdf(objs)


def truetype_cmap_tables(tables=2000, segments=2000):
    """An embedded TrueType font with 2,000 format 4 cmap subtables of
    2,000 segments each, every segment covering all codes."""
    sub = bytearray(struct.pack(">HHHHHHH", 4, 0, 0, segments * 2, 0, 0, 0))
    sub += struct.pack(">H", 0xFFFF) * segments + b"\0\0" + struct.pack(">H", 0) * segments
    sub += struct.pack(">h", 0) * segments + struct.pack(">H", 0) * segments
    struct.pack_into(">H", sub, 2, min(len(sub), 0xFFFF))
    head = struct.pack(">HH", 0, tables)
    first = len(head) + 8 * tables
    # Every record points at the one subtable: the font stays small.
    records = b"".join(struct.pack(">HHI", 3, 1, first) for _ in range(tables))
    cmap = head + records + bytes(sub)
    font = bytearray(struct.pack(">IHHHH", 0x00010000, 1, 16, 0, 0))
    font += b"cmap" + struct.pack(">III", 0, 12 + 16, len(cmap)) + cmap
    objs = cid_font(descriptor_extra=b"/FontFile2 9 0 R ")
    objs[9] = stream(bytes(font))
    return one_page(b"BT /F1 12 Tf 20 100 Td <0041> Tj ET", extra=objs)


def ruled_grid(n=150, w=24, h=12):
    """A ruled grid of n x n cells, each holding its row and column."""
    size_x, size_y = n * w + 40, n * h + 40
    ops = [b"0.5 w"]
    for i in range(n + 1):
        ops.append(b"20 %d m %d %d l S" % (20 + i * h, 20 + n * w, 20 + i * h))
        ops.append(b"%d 20 m %d %d l S" % (20 + i * w, 20 + i * w, 20 + n * h))
    ops.append(b"BT /F1 5 Tf")
    for r in range(n):
        for c in range(n):
            y = size_y - 20 - (r + 1) * h + 3
            ops.append(b"1 0 0 1 %d %d Tm (%d.%d) Tj" % (22 + c * w, y, r, c))
    ops.append(b"ET")
    return one_page(b"\n".join(ops), mediabox=b"[0 0 %d %d]" % (size_x, size_y))


FIXTURES = {
    "deep_tounicode.pdf": deep_tounicode,
    "deep_type1.pdf": deep_type1,
    "wide_w_array.pdf": wide_w_array,
    "cmap_full_range.pdf": cmap_full_range,
    "truetype_cmap.pdf": truetype_cmap,
    "count_huge.pdf": count_huge,
    "same_page_100k.pdf": same_page_100k,
    "objstm_missing_kid.pdf": objstm_missing_kid,
    "objstm_missing_kids.pdf": objstm_missing_kids,
    "kids_not_dicts.pdf": kids_not_dicts,
    "huge_mediabox.pdf": huge_mediabox,
    "long_string.pdf": long_string,
    "form_bomb.pdf": form_bomb,
    # 2^21 draws of forms and as many leaf operators: under the bound of
    # operators, but each draw of a form costs far more than an operator.
    "form_bomb_2m.pdf": lambda: form_bomb(21),
    "skewed_image.pdf": skewed_image,
    "skewed_image_150.pdf": skewed_image_150,
    "bad_image_page2.pdf": bad_image_page2,
    "root_missing.pdf": root_missing,
    "prev_self.pdf": prev_self,
    "page_tree_cycle.pdf": page_tree_cycle,
    "image_zero_width.pdf": image_zero_width,
    "image_not_stream.pdf": image_not_stream,
    "eight_pages_a.pdf": lambda: pages(b"first", 8),
    "eight_pages_b.pdf": lambda: pages(b"second", 8),
    "count_negative.pdf": count_negative,
    "huge_image_pages.pdf": huge_image_pages,
    "truetype_cmap_tables.pdf": truetype_cmap_tables,
    "unknown_operators.pdf": unknown_operators,
    "ruled_grid_150.pdf": ruled_grid,
    "deep_page_dict.pdf": deep_page_dict,
    "tiny_tiling_step.pdf": tiny_tiling_step,
    "huge_page_fills.pdf": huge_page_fills,
}


def main():
    names = sys.argv[1:] or list(FIXTURES)
    for name in names:
        data = FIXTURES[name]()
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
