#!/usr/bin/env python3
"""Writes the PPTX fixtures beside this script with python-pptx 1.0.2 (the
test environment):

    $(scripts/test-venv) testdata/pptx/make_fixtures.py

deck.pptx: placeholders, text boxes with linked runs and blank paragraphs,
a link naming a missing relationship, a hidden slide, a group shape,
pictures with and without a click link, a picture without an embedded
image, merged tables.
charts.pptx: charts of several kinds, one with a missing value and an
unnamed series, one without categories, one of a kind without a name
(a 3-D bar plot) and one without a title.
bad/: damaged and hostile packages, each refused as a whole; and decks read
past what they cannot hold: merged ranges past the grid, spans below one,
pictures whose image is not in the package.
"""
import importlib.util
import io
import os
import struct
import zipfile
import zlib

from lxml import etree
from pptx import Presentation
from pptx.chart.data import CategoryChartData, XyChartData
from pptx.enum.chart import XL_CHART_TYPE
from pptx.opc.constants import RELATIONSHIP_TYPE as RT
from pptx.util import Inches

HERE = os.path.dirname(os.path.abspath(__file__))
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
C = "http://schemas.openxmlformats.org/drawingml/2006/chart"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def tiny_png(grey):
    """A valid 1x1 grey PNG; `grey` makes each picture's bytes its own."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    idat = zlib.compress(bytes([0, grey]))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def box(slide, *paragraphs):
    """A text box; each paragraph is a list of (text, address or None) runs."""
    shape = slide.shapes.add_textbox(Inches(1), Inches(1), Inches(4), Inches(1))
    frame = shape.text_frame
    for i, runs in enumerate(paragraphs):
        p = frame.paragraphs[0] if i == 0 else frame.add_paragraph()
        for text, address in runs:
            r = p.add_run()
            r.text = text
            if address is not None:
                r.hyperlink.address = address
    return shape


def deck():
    prs = Presentation()
    title_layout, content_layout, blank = prs.slide_layouts[0], prs.slide_layouts[1], prs.slide_layouts[6]

    # 1: title and subtitle placeholders, a text box with links, a blank box.
    s = prs.slides.add_slide(title_layout)
    s.shapes.title.text = "Quarterly review"
    s.placeholders[1].text = "  Figures | plans  "
    box(s, [("Hello, ", None), ("world", None)], [(" \t", None)],
        [("See ", None), ("docs", "https://example.com/docs?a=1"), (" and ", None),
         ("docs", "https://example.com/docs?a=1"), ("", "https://example.com/empty")])
    box(s, [(" ", None)], [("\u00a0", None)])
    # A run whose link names a relationship the slide does not have.
    broken = box(s, [("broken", "https://example.com/broken")])
    broken.text_frame.paragraphs[0].runs[0]._r.find(f"{{{A}}}rPr/{{{A}}}hlinkClick").set(f"{{{R}}}id", "rId99")

    # 2: hidden.
    s = prs.slides.add_slide(content_layout)
    s.shapes.title.text = "Hidden notes"
    s._element.set("show", "0")

    # 3: "show" false still shows; body placeholder with two paragraphs; a
    # group of a text box and a picture gives nothing; pictures.
    s = prs.slides.add_slide(content_layout)
    s._element.set("show", "false")
    s.shapes.title.text = "Agenda"
    body = s.placeholders[1].text_frame
    body.text = "Intro"
    body.add_paragraph().text = ""
    body.add_paragraph().text = "Next steps"
    group = s.shapes.add_group_shape()
    group.shapes.add_textbox(Inches(0), Inches(0), Inches(1), Inches(1)).text_frame.text = "grouped"
    group.shapes.add_picture(io.BytesIO(tiny_png(10)), Inches(0), Inches(0))
    s.shapes.add_picture(io.BytesIO(tiny_png(20)), Inches(1), Inches(1))
    linked = s.shapes.add_picture(io.BytesIO(tiny_png(30)), Inches(2), Inches(1))
    linked.click_action.hyperlink.address = "https://example.com/pic)"
    # A picture whose blip names no embedded image.
    bare = s.shapes.add_picture(io.BytesIO(tiny_png(40)), Inches(3), Inches(1))
    blip = bare._element.find(f"{{{P}}}blipFill/{{{A}}}blip")
    del blip.attrib[f"{{{R}}}embed"]

    # 4: tables.
    s = prs.slides.add_slide(blank)
    t = s.shapes.add_table(3, 3, Inches(1), Inches(1), Inches(4), Inches(2)).table
    t.cell(0, 0).text = " Merged \n"
    t.cell(0, 0).merge(t.cell(1, 1))
    t.cell(0, 2).text = "x|y"
    t.cell(2, 0).text = "007"
    t.cell(2, 1).text = "1234567.5"
    t = s.shapes.add_table(4, 4, Inches(1), Inches(4), Inches(4), Inches(2)).table
    t.cell(0, 0).text = "Wide"
    t.cell(0, 0).merge(t.cell(0, 3))
    t.cell(2, 1).text = "b"
    t.cell(3, 1).text = "line one\nline two"
    t = s.shapes.add_table(2, 2, Inches(5), Inches(4), Inches(2), Inches(1)).table

    # 5: a slide without shapes.
    prs.slides.add_slide(blank)
    prs.save(os.path.join(HERE, "deck.pptx"))


def add_chart(slide, kind, categories, series, title=None):
    """A category chart of (name, values) series; `title` set when given."""
    data = CategoryChartData()
    data.categories = categories
    for name, values in series:
        data.add_series(name, values)
    frame = slide.shapes.add_chart(kind, Inches(1), Inches(1), Inches(4), Inches(3), data)
    if title is not None:
        frame.chart.has_title = True
        frame.chart.chart_title.text_frame.text = title
    return frame.chart


def charts():
    prs = Presentation()
    blank = prs.slide_layouts[6]
    s = prs.slides.add_slide(blank)
    add_chart(s, XL_CHART_TYPE.COLUMN_CLUSTERED, ["North", "South", "East"],
              [("Sales", (1.5, None, 3)), ("", (10, 20, 30.25))], "Revenue")
    add_chart(s, XL_CHART_TYPE.LINE_MARKERS_STACKED, ["Q1", "Q2"], [("Plan", (1e16, 0.1))])
    add_chart(s, XL_CHART_TYPE.PIE_EXPLODED, ["a", "b"], [("Share", (60, 40))], "   ")
    data = XyChartData()
    series = data.add_series("Points")
    series.add_data_point(1, 2)
    series.add_data_point(3, 4)
    s.shapes.add_chart(XL_CHART_TYPE.XY_SCATTER_SMOOTH, Inches(1), Inches(1), Inches(4), Inches(3), data)

    s = prs.slides.add_slide(blank)
    # No categories: the series' category cache is emptied.
    chart = add_chart(s, XL_CHART_TYPE.BAR_STACKED, ["only"], [("Empty", (1,))], "Nothing yet")
    for cat in list(chart._chartSpace.iter(f"{{{C}}}cat")):
        cat.getparent().remove(cat)
    # A 3-D bar plot: a kind the reader cannot name.
    chart = add_chart(s, XL_CHART_TYPE.COLUMN_CLUSTERED, ["x"], [("S", (1,))], "Solid")
    for bar in chart._chartSpace.iter(f"{{{C}}}barChart"):
        bar.tag = f"{{{C}}}bar3DChart"
    prs.save(os.path.join(HERE, "charts.pptx"))


def _docx_bad():
    path = os.path.join(HERE, "..", "docx", "bad", "make_bad.py")
    spec = importlib.util.spec_from_file_location("docx_make_bad", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def bad():
    out = os.path.join(HERE, "bad")
    os.makedirs(out, exist_ok=True)
    # The smallest package that is a presentation: its first slide alone.
    slide = "ppt/slides/slide1.xml"
    keep = ["[Content_Types].xml", "_rels/.rels", "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels",
            slide]
    with zipfile.ZipFile(os.path.join(HERE, "deck.pptx")) as z:
        parts = {n: z.read(n) for n in keep}

    def write(name, changed):
        with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
            for n, data in {**parts, **changed}.items():
                if data is not None:
                    z.writestr(n, data)

    open(os.path.join(out, "empty.pptx"), "wb").close()
    with open(os.path.join(out, "not_zip.pptx"), "wb") as f:
        f.write(b"This is plain text, not a package.\n")
    # An encrypted presentation is an OLE compound file.
    with open(os.path.join(out, "encrypted_ole.pptx"), "wb") as f:
        f.write(bytes.fromhex("D0CF11E0A1B11AE1") + bytes(504))
    write("no_presentation_part.pptx", {"ppt/presentation.xml": None})
    write("missing_slide_part.pptx", {slide: None})
    write("malformed_slide.pptx", {slide: parts[slide][:-20]})
    hostile_tables_and_pictures(out)
    # Group shapes nested 300 deep.
    tree = etree.fromstring(parts[slide])
    sp_tree = tree.find(f"{{{P}}}cSld/{{{P}}}spTree")
    grp = sp_tree
    for _ in range(300):
        grp = etree.SubElement(grp, f"{{{P}}}grpSp")
    write("deep_groups.pptx", {slide: etree.tostring(tree)})
    # 16 MB of empty paragraphs in one text box deflate to a few kilobytes.
    write("ratio_bomb.pptx", {slide: parts[slide].replace(b"<a:p>", b"<a:p/>" * (16 * 1024 * 1024 // 6) +
                                                          b"<a:p>", 1)})
    rels = "ppt/_rels/presentation.xml.rels"
    write("slide_target_escapes.pptx", {rels: parts[rels].replace(b'Target="slides/slide1.xml"',
                                                                    b'Target="../../../etc/passwd"')})
    entries = [(n, d) for n, d in parts.items()]
    _docx_bad().write_declared_huge(os.path.join(out, "declared_10gb.pptx"), entries, slide)


def hostile_tables_and_pictures(out):
    """Pictures whose image is not in the package and table spans the grid
    cannot hold: each is read past, the deck kept."""
    # unresolved_pictures.pptx: pictures whose r:embed names an external
    # relationship, an id the slide lacks and a part the package lacks,
    # then one ordinary picture and a text box.
    prs = Presentation()
    s = prs.slides.add_slide(prs.slide_layouts[6])
    pictures = [s.shapes.add_picture(io.BytesIO(tiny_png(50 + i)), Inches(i), Inches(1)) for i in range(4)]
    box(s, [("kept", None)])
    external = s.part.relate_to("http://198.51.100.7/linked.png", RT.IMAGE, is_external=True)
    for picture, rid in zip(pictures, [external, "rId90", "rId91"]):
        picture._element.find(f"{{{P}}}blipFill/{{{A}}}blip").set(f"{{{R}}}embed", rid)
    buffer = io.BytesIO()
    prs.save(buffer)
    rels = "ppt/slides/_rels/slide1.xml.rels"
    with zipfile.ZipFile(buffer) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    parts[rels] = parts[rels].replace(
        b"</Relationships>",
        f'<Relationship Id="rId91" Type="{RT.IMAGE}" Target="../media/absent.png"/></Relationships>'.encode())
    with zipfile.ZipFile(os.path.join(out, "unresolved_pictures.pptx"), "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in parts.items():
            z.writestr(n, data)
    # span_below_one.pptx: cells whose gridSpan or rowSpan is 0 or negative.
    prs = Presentation()
    t = prs.slides.add_slide(prs.slide_layouts[6]).shapes.add_table(2, 3, 0, 0, Inches(3), Inches(1)).table
    for (r, c), text, attribute, value in [((0, 0), "zero wide", "gridSpan", "0"),
                                           ((0, 1), "negative wide", "gridSpan", "-2"),
                                           ((1, 0), "zero high", "rowSpan", "0"),
                                           ((1, 2), "plain", None, None)]:
        t.cell(r, c).text = text
        if attribute:
            t.cell(r, c)._tc.set(attribute, value)
    prs.save(os.path.join(out, "span_below_one.pptx"))
    # span_past_grid.pptx: a cell spanning three columns of a two-column
    # table and one spanning three rows of a two-row table.
    prs = Presentation()
    t = prs.slides.add_slide(prs.slide_layouts[6]).shapes.add_table(2, 2, 0, 0, Inches(2), Inches(1)).table
    t.cell(0, 0).text = "wide"
    t.cell(0, 0)._tc.set("gridSpan", "3")
    t.cell(0, 1).text = "covered"
    t.cell(0, 1)._tc.set("hMerge", "1")
    t.cell(1, 1).text = "tall"
    t.cell(1, 1)._tc.set("rowSpan", "3")
    prs.save(os.path.join(out, "span_past_grid.pptx"))


def main():
    deck()
    charts()
    bad()


if __name__ == "__main__":
    main()
