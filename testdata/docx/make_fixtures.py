#!/usr/bin/env python3
"""Writes the DOCX fixtures beside this script.

report.docx is made with python-docx 1.2.0 (the test environment:
`$(scripts/test-venv) testdata/docx/make_fixtures.py`); notes.docx and
media.docx are written by hand as XML, for what python-docx cannot write
(foot- and endnotes, tracked changes, alternate content, a vertical merge
that starts in the first row, content controls, pictures in a header, a
cell and beside a note).
"""
import io
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def tiny_png():
    """A valid 1x1 grey PNG."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    ihdr = struct.pack(">IIBBBBB", 1, 1, 8, 0, 0, 0, 0)
    idat = zlib.compress(b"\x00\x80")
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def add_hyperlink(paragraph, url, text):
    from docx.opc.constants import RELATIONSHIP_TYPE as RT
    from docx.oxml import OxmlElement
    from docx.oxml.ns import qn
    r_id = paragraph.part.relate_to(url, RT.HYPERLINK, is_external=True)
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), r_id)
    run = OxmlElement("w:r")
    t = OxmlElement("w:t")
    t.text = text
    run.append(t)
    link.append(run)
    paragraph._p.append(link)


def make_report():
    import docx
    from docx.enum.section import WD_SECTION

    d = docx.Document()
    s1 = d.sections[0]
    s1.header.paragraphs[0].text = "Report header"
    s1.header.add_paragraph("")
    s1.header.add_table(1, 2, s1.page_width).cell(0, 0).text = "header table"
    s1.footer.paragraphs[0].text = "Page footer  "

    d.add_paragraph("Quarterly Report", style="Title")
    d.add_heading("Overview", level=1)
    d.add_paragraph("  Leading spaces kept, trailing dropped \t ")
    d.add_paragraph("")
    d.add_paragraph("   ")
    p = d.add_paragraph("See ")
    add_hyperlink(p, "https://example.com/a?b=1&c=2", "the site")
    p.add_run(" for more.")

    t = d.add_table(rows=3, cols=3)
    for i, text in enumerate(["Name", "Qty", "Note"]):
        t.cell(0, i).text = text
    t.cell(1, 0).text = "Apple"
    t.cell(1, 1).text = "007"
    t.cell(1, 2).text = "1234567.5"
    t.cell(2, 1).text = "spans two"
    t.cell(2, 1).merge(t.cell(2, 2))
    t.cell(1, 0).merge(t.cell(2, 0))  # vertical: Apple covers two rows

    one = d.add_table(rows=2, cols=1)
    one.cell(0, 0).text = "solo A"
    one.cell(1, 0).text = "solo B"

    d.add_table(rows=2, cols=2)  # no text at all

    pic = d.add_paragraph()
    pic.add_run().add_picture(io.BytesIO(tiny_png()))
    pic.add_run("Figure 1")

    d.add_section(WD_SECTION.NEW_PAGE)
    s2 = d.sections[1]
    s2.footer.is_linked_to_previous = False
    s2.footer.paragraphs[0].text = "Second footer"
    d.add_heading("Details", level=2)
    r = d.add_paragraph().add_run("a\tb")
    r.add_break()
    r.add_text("c")
    t2 = d.add_table(rows=3, cols=3)
    t2.cell(0, 0).text = "  padded  "
    t2.cell(0, 1).paragraphs[0].text = "two"
    t2.cell(0, 1).add_paragraph("paragraphs")
    t2.cell(2, 1).text = "x|y"
    t2.cell(2, 0).text = ""

    d.add_section(WD_SECTION.NEW_PAGE)
    s3 = d.sections[2]
    s3.header.is_linked_to_previous = False
    s3.header.paragraphs[0].text = "Third header"
    d.add_paragraph("End.")
    d.save(os.path.join(HERE, "report.docx"))


W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
R = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
MC = "http://schemas.openxmlformats.org/markup-compatibility/2006"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"


def run(text):
    return f'<w:r><w:t xml:space="preserve">{text}</w:t></w:r>'


def para(inner, style=None):
    ppr = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
    return f"<w:p>{ppr}{inner}</w:p>"


def tc(inner, props=""):
    return f"<w:tc><w:tcPr>{props}</w:tcPr>{inner}</w:tc>"


def make_notes():
    # Word's own prefixes are not required: this part binds the
    # WordprocessingML namespace to "x" to show names are matched by URI.
    body = "".join([
        para(run("Heading with notes"), "Heading1"),
        para(run("First") + '<w:r><w:footnoteReference w:id="1"/></w:r>' + run(" second") +
             '<w:r><w:footnoteReference w:id="2"/></w:r>' + run(" third") +
             '<w:r><w:footnoteReference w:id="3"/></w:r>' + run(" end") +
             '<w:r><w:endnoteReference w:id="1"/></w:r>'),
        para(run("kept ") + f'<w:ins w:id="9" w:author="a"><w:r><w:t>inserted</w:t></w:r></w:ins>' +
             '<w:del w:id="10" w:author="a"><w:r><w:delText>deleted</w:delText></w:r></w:del>'),
        para(f'<mc:AlternateContent xmlns:mc="{MC}"><mc:Choice Requires="w14">' + run("choice") +
             '</mc:Choice><mc:Fallback>' + run("fallback") + '</mc:Fallback></mc:AlternateContent>'),
        '<w:sdt><w:sdtPr/><w:sdtContent>' + para(run("in a content control")) + '</w:sdtContent></w:sdt>',
        para(run("Unknown style"), "NoSuchStyle"),
        # A vertical merge that continues from nothing: the first row's
        # cells cannot be resolved and are read one per w:tc.
        '<w:tbl><w:tblGrid><w:gridCol/><w:gridCol/><w:gridCol/></w:tblGrid>'
        '<w:tr>' + tc(para(run("orphan")), "<w:vMerge/>") + tc(para(run("wide")), '<w:gridSpan w:val="2"/>') +
        '</w:tr><w:tr>' + tc(para(run("a"))) + tc(para(run("b"))) + tc(para(run("c"))) + '</w:tr>'
        '<w:tr>' + tc(para(run("a2"))) + tc(para(""), "<w:vMerge/>") + tc(para(run("c2"))) + '</w:tr>'
        '<w:tr><w:trPr><w:gridBefore w:val="1"/></w:trPr>' + tc(para(run("late"))) + tc(para(run("z"))) +
        '</w:tr></w:tbl>',
        '<w:sectPr><w:headerReference w:type="first" r:id="rIdH1"/></w:sectPr>',
    ])
    document = (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                f'<w:document xmlns:w="{W}" xmlns:r="{R}"><w:body>{body}</w:body></w:document>')
    document = document.replace("w:", "x:").replace("xmlns:w=", "xmlns:x=")

    def notes(tag, entries):
        out = [f'<?xml version="1.0" encoding="UTF-8"?><w:{tag}s xmlns:w="{W}" xmlns:r="{R}">',
               f'<w:{tag} w:type="separator" w:id="-1">{para("<w:r><w:separator/></w:r>")}</w:{tag}>',
               f'<w:{tag} w:type="continuationSeparator" w:id="0">'
               f'{para("<w:r><w:continuationSeparator/></w:r>")}</w:{tag}>']
        for i, paragraphs in entries:
            ref = f'<w:r><w:{tag}Ref/></w:r>'
            inner = "".join(para((ref if k == 0 else "") + p) for k, p in enumerate(paragraphs))
            out.append(f'<w:{tag} w:id="{i}">{inner}</w:{tag}>')
        out.append(f"</w:{tag}s>")
        return "".join(out)

    footnotes = notes("footnote", [
        (1, [run("Note one, line one"), "", run("line two")]),
        (2, [run("Note two")]),
        (3, [""]),
    ])
    endnotes = notes("endnote", [(1, [run("The endnote")])])
    header = (f'<?xml version="1.0"?><w:hdr xmlns:w="{W}">' + para(run("First-page header"), "Header") +
              "</w:hdr>")
    styles = (f'<?xml version="1.0"?><w:styles xmlns:w="{W}">'
              '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style>'
              '<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/></w:style>'
              '<w:style w:type="paragraph" w:styleId="Header"><w:name w:val="header"/></w:style>'
              '<w:style w:type="character" w:styleId="Emph"><w:name w:val="Emph"/></w:style>'
              "</w:styles>")
    write_package("notes.docx", document, styles, {
        "footnotes.xml": ("footnotes", "footnotes", footnotes),
        "endnotes.xml": ("endnotes", "endnotes", endnotes),
        "header1.xml": ("header", "header", header),
    }, rel_ids={"header1.xml": "rIdH1"})


def write_package(name, document, styles, parts, rel_ids=None, media=None, part_rels=None):
    """A package of the main document, its styles and `parts` (file name ->
    (relationship type, content type, XML)), pictures `media` (file name ->
    (relationship id, bytes)) and relationships of other parts `part_rels`
    (file name -> relationships XML)."""
    rel_ids = rel_ids or {}
    media = media or {}
    overrides = [("document", "document.main"), ("styles", "styles")] + [
        (f[:-4], kind) for f, (_, kind, _) in parts.items()]
    ct = ('<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
          '<Default Extension="xml" ContentType="application/xml"/>'
          '<Default Extension="png" ContentType="image/png"/>'
          '<Default Extension="jpeg" ContentType="image/jpeg"/>' +
          "".join(f'<Override PartName="/word/{n}.xml" ContentType="application/vnd.openxmlformats-'
                  f'officedocument.wordprocessingml.{kind}+xml"/>' for n, kind in overrides) +
          '</Types>')
    pkg_rels = (f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                f'relationships"><Relationship Id="rId1" Type="{REL}/officeDocument" '
                f'Target="word/document.xml"/></Relationships>')
    rels = [f'<Relationship Id="rIdS" Type="{REL}/styles" Target="styles.xml"/>']
    for f, (rel, _, _) in parts.items():
        rels.append(f'<Relationship Id="{rel_ids.get(f, "rId_" + f[:-4])}" Type="{REL}/{rel}" Target="{f}"/>')
    for f, (rid, _) in media.items():
        rels.append(f'<Relationship Id="{rid}" Type="{REL}/image" Target="media/{f}"/>')
    rels.append(f'<Relationship Id="rIdL" Type="{REL}/hyperlink" Target="https://example.com/l" '
                f'TargetMode="External"/>')
    doc_rels = (f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                f'relationships">' + "".join(rels) + '</Relationships>')
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", ct)
        z.writestr("_rels/.rels", pkg_rels)
        z.writestr("word/document.xml", document)
        z.writestr("word/_rels/document.xml.rels", doc_rels)
        z.writestr("word/styles.xml", styles)
        for f, (_, _, xml) in parts.items():
            z.writestr("word/" + f, xml)
        for f, (_, data) in media.items():
            z.writestr("word/media/" + f, data)
        for f, xml in (part_rels or {}).items():
            z.writestr(f"word/_rels/{f}.rels", xml)


def drawing(rid):
    return (f'<w:r><w:drawing><wp:inline xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/'
            f'wordprocessingDrawing"><a:graphic xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/'
            f'main"><a:graphicData><pic:pic xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/'
            f'picture"><pic:blipFill><a:blip r:embed="{rid}"/></pic:blipFill></pic:pic></a:graphicData>'
            f'</a:graphic></wp:inline></w:drawing></w:r>')


def make_media():
    """Pictures: one twice and another in one paragraph, one in the header,
    one in a table cell beside a note marker; a marker of no picture; a note
    whose text looks like a marker; anchors the link rewriting must take or
    leave."""
    esc = lambda t: t.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    body = "".join([
        para(drawing("rIdI1") + run("x") + drawing("rIdI1") + drawing("rIdI2")),
        para(run("literal ----media/missing.png---- stays") + '<w:r><w:footnoteReference w:id="2"/></w:r>'),
        para(run(esc('<a href="h"></a> and <A HREF="u">T</A> and <a href="b"><b>bold</b></a> and ')) +
             '<w:hyperlink r:id="rIdL">' + run("real") + '</w:hyperlink>'),
        '<w:tbl><w:tr>' + tc(para(drawing("rIdI2"))) +
        tc(para(run("note") + '<w:r><w:footnoteReference w:id="1"/></w:r>')) + '</w:tr>'
        '<w:tr>' + tc(para(run("a"))) + tc(para(run("b"))) + '</w:tr></w:tbl>',
        '<w:sectPr/>',
    ])
    document = (f'<?xml version="1.0" encoding="UTF-8"?><w:document xmlns:w="{W}" xmlns:r="{R}">'
                f'<w:body>{body}</w:body></w:document>')
    header = (f'<?xml version="1.0"?><w:hdr xmlns:w="{W}" xmlns:r="{R}">' + para(drawing("rIdHI")) +
              para(run("plain header")) + "</w:hdr>")
    footnotes = (f'<?xml version="1.0"?><w:footnotes xmlns:w="{W}">'
                 f'<w:footnote w:id="1">{para(run("Footnote text"))}</w:footnote>'
                 f'<w:footnote w:id="2">{para(run("----media/image1.png----"))}</w:footnote></w:footnotes>')
    styles = (f'<?xml version="1.0"?><w:styles xmlns:w="{W}"><w:style w:type="paragraph" w:default="1" '
              'w:styleId="Normal"><w:name w:val="Normal"/></w:style></w:styles>')
    header_rels = (f'<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   f'relationships"><Relationship Id="rIdHI" Type="{REL}/image" Target="media/image1.png"/>'
                   '</Relationships>')
    write_package("media.docx", document, styles, {
        "header1.xml": ("header", "header", header),
        "footnotes.xml": ("footnotes", "footnotes", footnotes),
    }, media={"image1.png": ("rIdI1", tiny_png()), "image2.jpeg": ("rIdI2", b"not really a JPEG")},
        part_rels={"header1.xml": header_rels})


if __name__ == "__main__":
    make_report()
    make_notes()
    make_media()
