#!/usr/bin/env python3
"""Writes a folder of mixed sample documents about one fictional lighthouse:
the 4-page PDF manual of make_sample_pdf.py, a Word document, a PowerPoint
deck, an Excel workbook, a CSV table and an HTML page. Each holds a sentence
of its own (SENTENCES), so a search can show which file answered.

    examples/make_sample_folder.py FOLDER

The office files are written here as plain Office Open XML packages
(zipfile), the workbook with openpyxl, the PDF with reportlab.
"""
import csv
import os
import sys
import zipfile
from xml.sax.saxutils import escape

import openpyxl

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_sample_pdf  # noqa: E402

# Each file's own sentence, by file name.
SENTENCES = {
    "manual.pdf": "The battery bank carries the light for three nights without mains power.",
    "keepers_rota.docx": "Each keeper climbs the tower at dusk and writes the weather into the blue ledger.",
    "safety_briefing.pptx": "Harness clips are inspected before every climb above the gallery rail.",
    "stores.xlsx": "Paraffin drums are kept in the stone shed behind the boathouse.",
    "visits.csv": "The school party from Port Elwen painted the fog horn shed.",
    "visitor_notes.html": "The museum in the old oil store opens on Saturdays from April to October.",
}

# A fixed time for every zip entry written here.
ZIP_TIME = (2024, 1, 1, 0, 0, 0)

CONTENT_TYPES = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                 '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                 '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                 '<Default Extension="xml" ContentType="application/xml"/>{overrides}</Types>')
RELS = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">{rels}</Relationships>')
REL = '<Relationship Id="{id}" Type="{base}/{kind}" Target="{target}"/>'
OFFICE_RELS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
OVERRIDE = '<Override PartName="/{part}" ContentType="{type}"/>'
A = "http://schemas.openxmlformats.org/drawingml/2006/main"
P = "http://schemas.openxmlformats.org/presentationml/2006/main"
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
PML = "application/vnd.openxmlformats-officedocument.presentationml"


def rels(*entries):
    """A relationships part from (id, kind, target) triples."""
    return RELS.format(rels="".join(REL.format(id=i, base=OFFICE_RELS, kind=k, target=t) for i, k, t in entries))


def write_package(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(zipfile.ZipInfo(name, ZIP_TIME), text.encode("utf-8"))


def write_docx(path, heading, paragraphs):
    body = f'<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>{escape(heading)}</w:t></w:r></w:p>'
    body += "".join(f'<w:p><w:r><w:t xml:space="preserve">{escape(p)}</w:t></w:r></w:p>' for p in paragraphs)
    styles = (f'<w:styles xmlns:w="{W}">'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
              '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/>'
              '<w:basedOn w:val="Normal"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style></w:styles>')
    wml = "application/vnd.openxmlformats-officedocument.wordprocessingml"
    write_package(path, {
        "[Content_Types].xml": CONTENT_TYPES.format(overrides=(
            OVERRIDE.format(part="word/document.xml", type=f"{wml}.document.main+xml")
            + OVERRIDE.format(part="word/styles.xml", type=f"{wml}.styles+xml"))),
        "_rels/.rels": rels(("rId1", "officeDocument", "word/document.xml")),
        "word/document.xml": f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>',
        "word/_rels/document.xml.rels": rels(("rId1", "styles", "styles.xml")),
        "word/styles.xml": styles,
    })


def text_shape(shape_id, name, placeholder, paragraphs, top):
    """A placeholder shape `top` EMUs down the slide, with its own box;
    each paragraph a list of runs, None standing for a soft line break."""
    ph = f'<p:ph type="{placeholder}"/>' if placeholder != "body" else '<p:ph idx="1"/>'
    paras = ""
    for runs in paragraphs:
        paras += "<a:p>" + "".join("<a:br/>" if r is None else f"<a:r><a:t>{escape(r)}</a:t></a:r>"
                                   for r in runs) + "</a:p>"
    return (f'<p:sp><p:nvSpPr><p:cNvPr id="{shape_id}" name="{name}"/><p:cNvSpPr/><p:nvPr>{ph}</p:nvPr>'
            f'</p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="{top}"/><a:ext cx="8229600" cy="1600200"/></a:xfrm>'
            f'<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/>{paras}</p:txBody></p:sp>')


def sp_tree(shapes):
    return ('<p:cSld><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>'
            f'<p:grpSpPr/>{shapes}</p:spTree></p:cSld>')


def write_pptx(path, title, body):
    ns = f'xmlns:a="{A}" xmlns:p="{P}" xmlns:r="{OFFICE_RELS}"'
    slide = (f'<p:sld {ns}>' + sp_tree(text_shape(2, "Title 1", "title", [[title]], 274638)
                                       + text_shape(3, "Content 2", "body", body, 1981200))
             + '<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr></p:sld>')
    layout = f'<p:sldLayout {ns} type="obj">' + sp_tree("") + '</p:sldLayout>'
    master = (f'<p:sldMaster {ns}>' + sp_tree("")
              + '<p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2"'
              ' accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink"'
              ' folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/>'
              '</p:sldLayoutIdLst></p:sldMaster>')
    colours = "".join(f'<a:{n}><a:srgbClr val="{v}"/></a:{n}>' for n, v in [
        ("dk1", "000000"), ("lt1", "FFFFFF"), ("dk2", "1F497D"), ("lt2", "EEECE1"), ("accent1", "4F81BD"),
        ("accent2", "C0504D"), ("accent3", "9BBB59"), ("accent4", "8064A2"), ("accent5", "4BACC6"),
        ("accent6", "F79646"), ("hlink", "0000FF"), ("folHlink", "800080")])
    fill = '<a:solidFill><a:schemeClr val="phClr"/></a:solidFill>'
    line = f'<a:ln w="9525">{fill}</a:ln>'
    theme = (f'<a:theme xmlns:a="{A}" name="Plain"><a:themeElements>'
             f'<a:clrScheme name="Plain">{colours}</a:clrScheme>'
             '<a:fontScheme name="Plain"><a:majorFont><a:latin typeface="Calibri"/><a:ea typeface=""/>'
             '<a:cs typeface=""/></a:majorFont><a:minorFont><a:latin typeface="Calibri"/><a:ea typeface=""/>'
             '<a:cs typeface=""/></a:minorFont></a:fontScheme>'
             f'<a:fmtScheme name="Plain"><a:fillStyleLst>{fill * 3}</a:fillStyleLst>'
             f'<a:lnStyleLst>{line * 3}</a:lnStyleLst>'
             '<a:effectStyleLst>' + '<a:effectStyle><a:effectLst/></a:effectStyle>' * 3 + '</a:effectStyleLst>'
             f'<a:bgFillStyleLst>{fill * 3}</a:bgFillStyleLst></a:fmtScheme></a:themeElements></a:theme>')
    presentation = (f'<p:presentation {ns}><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/>'
                    '</p:sldMasterIdLst><p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst>'
                    '<p:sldSz cx="9144000" cy="6858000"/><p:notesSz cx="6858000" cy="9144000"/></p:presentation>')
    write_package(path, {
        "[Content_Types].xml": CONTENT_TYPES.format(overrides="".join(
            OVERRIDE.format(part=part, type=kind) for part, kind in [
                ("ppt/presentation.xml", f"{PML}.presentation.main+xml"),
                ("ppt/slideMasters/slideMaster1.xml", f"{PML}.slideMaster+xml"),
                ("ppt/slideLayouts/slideLayout1.xml", f"{PML}.slideLayout+xml"),
                ("ppt/slides/slide1.xml", f"{PML}.slide+xml"),
                ("ppt/theme/theme1.xml", "application/vnd.openxmlformats-officedocument.theme+xml")])),
        "_rels/.rels": rels(("rId1", "officeDocument", "ppt/presentation.xml")),
        "ppt/presentation.xml": presentation,
        "ppt/_rels/presentation.xml.rels": rels(("rId1", "slideMaster", "slideMasters/slideMaster1.xml"),
                                                ("rId2", "slide", "slides/slide1.xml"),
                                                ("rId3", "theme", "theme/theme1.xml")),
        "ppt/slideMasters/slideMaster1.xml": master,
        "ppt/slideMasters/_rels/slideMaster1.xml.rels": rels(("rId1", "slideLayout",
                                                              "../slideLayouts/slideLayout1.xml"),
                                                             ("rId2", "theme", "../theme/theme1.xml")),
        "ppt/slideLayouts/slideLayout1.xml": layout,
        "ppt/slideLayouts/_rels/slideLayout1.xml.rels": rels(("rId1", "slideMaster",
                                                              "../slideMasters/slideMaster1.xml")),
        "ppt/slides/slide1.xml": slide,
        "ppt/slides/_rels/slide1.xml.rels": rels(("rId1", "slideLayout", "../slideLayouts/slideLayout1.xml")),
        "ppt/theme/theme1.xml": theme,
    })


def write_folder(folder):
    """Writes the six files into `folder` (made when missing); answers their
    paths by name."""
    os.makedirs(folder, exist_ok=True)
    path = {name: os.path.join(folder, name) for name in SENTENCES}
    make_sample_pdf.write_manual(path["manual.pdf"])
    write_docx(path["keepers_rota.docx"], "Keepers' rota", [
        "Three keepers share the station, one week in four ashore.",
        SENTENCES["keepers_rota.docx"],
        "The rota for the coming month is pinned beside the lamp room door."])
    # The deck's two points are runs of one paragraph on two lines.
    briefing = SENTENCES["safety_briefing.pptx"]
    write_pptx(path["safety_briefing.pptx"], "Safety briefing", [
        ["Nobody climbs the tower alone after dark.", None, briefing],
        ["Report a frayed harness to the principal keeper the same day."]])
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "Stores"
    for row in [("Item", "Quantity", "Where"), ("Paraffin drums", 12, SENTENCES["stores.xlsx"]),
                ("Spare lamps", 4, "Kept in their sealed case in the lamp room cupboard.")]:
        sheet.append(row)
    book.save(path["stores.xlsx"])
    with open(path["visits.csv"], "w", newline="", encoding="utf-8") as f:
        w = csv.writer(f)
        w.writerow(["date", "visitors", "note"])
        w.writerow(["2024-05-14", "31", SENTENCES["visits.csv"]])
        w.writerow(["2024-06-02", "8", "Two divers asked about the wreck charts."])
    with open(path["visitor_notes.html"], "w", encoding="utf-8") as f:
        f.write("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Visitor notes</title></head>\n"
                "<body><h1>Visitor notes</h1>\n"
                f"<p>{escape(SENTENCES['visitor_notes.html'])}</p>\n"
                "<p>Guided walks to the gallery start at the keepers' cottage at eleven.</p>\n"
                "</body></html>\n")
    return path


def main(argv):
    if len(argv) != 1:
        sys.exit("usage: make_sample_folder.py FOLDER")
    for path in write_folder(argv[0]).values():
        print(path)


if __name__ == "__main__":
    main(sys.argv[1:])
