#!/usr/bin/env python3
"""Writes the damaged and hostile packages beside this script.

Each file is small and shows one way a package must be refused (or, for
entity.docx, read without expanding an entity; for the bodies no section
closes, read whole). Run with any Python 3:
    python3 testdata/docx/bad/make_bad.py
"""
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"

CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-'
    'officedocument.wordprocessingml.document.main+xml"/></Types>')
PACKAGE_RELS = (
    '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
    '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
    'relationships/officeDocument" Target="word/document.xml"/></Relationships>')


def document(body):
    return (f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
            f'<w:document xmlns:w="{W}"><w:body>{body}</w:body></w:document>')


def write_zip(name, parts):
    with zipfile.ZipFile(os.path.join(HERE, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, data in parts.items():
            z.writestr(part, data)


def base_parts(doc):
    return {"[Content_Types].xml": CONTENT_TYPES, "_rels/.rels": PACKAGE_RELS,
            "word/document.xml": doc}


def write_declared_huge(path, entries, huge_part):
    """A package of (name, bytes) `entries` whose `huge_part` declares 10 GB
    (ZIP64) but holds a few compressed bytes: a reader trusting the header
    would reserve 10 GB."""
    out = bytearray()
    central = bytearray()
    for n, data in entries:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        comp = c.compress(data) + c.flush()
        crc = zlib.crc32(data)
        huge = n == huge_part
        size = 10 * 1024 ** 3 if huge else len(data)
        name_b = n.encode()
        offset = len(out)
        if huge:
            extra = struct.pack("<HHQQ", 1, 16, size, len(comp))
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 8, 0, 0, crc,
                               0xFFFFFFFF, 0xFFFFFFFF, len(name_b), len(extra))
        else:
            extra = b""
            out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, 0, 0, crc,
                               len(comp), size, len(name_b), 0)
        out += name_b + extra + comp
        if huge:
            cextra = struct.pack("<HHQQ", 1, 16, size, len(comp))
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 8, 0, 0,
                                   crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name_b), len(cextra),
                                   0, 0, 0, 0, offset)
            central += name_b + cextra
        else:
            central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 8, 0, 0,
                                   crc, len(comp), size, len(name_b), 0, 0, 0, 0, 0, offset)
            central += name_b
    cd_offset = len(out)
    out += central
    out += struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries),
                       len(central), cd_offset, 0)
    with open(path, "wb") as f:
        f.write(out)


def main():
    with open(os.path.join(HERE, "empty.docx"), "wb"):
        pass
    with open(os.path.join(HERE, "not_zip.docx"), "wb") as f:
        f.write(b"This is plain text, not a package.\n")
    # An encrypted document is an OLE compound file: its signature, then a
    # sector of zeros stands in for the rest.
    with open(os.path.join(HERE, "encrypted_ole.docx"), "wb") as f:
        f.write(bytes.fromhex("D0CF11E0A1B11AE1") + bytes(504))
    # A ZIP cut short: the end of central directory is gone.
    write_zip("truncated.docx", base_parts(document("<w:p/>")))
    path = os.path.join(HERE, "truncated.docx")
    data = open(path, "rb").read()
    open(path, "wb").write(data[: len(data) // 2])
    write_zip("no_main_part.docx", {"[Content_Types].xml": CONTENT_TYPES,
                                    "_rels/.rels": PACKAGE_RELS})
    write_zip("malformed_xml.docx", base_parts(document("<w:p><w:r></w:p>")))
    write_declared_huge(os.path.join(HERE, "declared_10gb.docx"),
                        [(n, d.encode()) for n, d in base_parts(document("<w:p/>")).items()],
                        "word/document.xml")
    # 16 MB of empty paragraphs deflate to a few kilobytes.
    write_zip("ratio_bomb.docx", base_parts(document("<w:p/>" * (16 * 1024 * 1024 // 6))))
    # 100,002 levels of element nesting: tables in cells, 33,334 deep.
    n = 33334
    write_zip("deep_nesting.docx",
              base_parts(document("<w:tbl><w:tr><w:tc>" * n + "<w:p/>" +
                                  "</w:tc></w:tr></w:tbl>" * n)))
    parts = base_parts(document("<w:p/>"))
    parts["../outside.xml"] = "<x/>"
    write_zip("dotdot_entry.docx", parts)
    # The main document relationship climbs out of the package.
    rels = PACKAGE_RELS.replace('Target="word/document.xml"', 'Target="../../etc/passwd"')
    write_zip("target_escapes.docx", {"[Content_Types].xml": CONTENT_TYPES,
                                      "_rels/.rels": rels,
                                      "word/document.xml": document("<w:p/>")})
    # An internal entity must stay unexpanded.
    doc = (f'<?xml version="1.0"?><!DOCTYPE w:document [<!ENTITY boom "EXPANDED">]>'
           f'<w:document xmlns:w="{W}"><w:body><w:p><w:r><w:t>a&boom;b</w:t></w:r></w:p>'
           f'</w:body></w:document>')
    write_zip("entity.docx", base_parts(doc))
    unsectioned()


def unsectioned():
    """Bodies whose last blocks no w:sectPr closes: read, not refused."""
    def para(text, extra=""):
        return f"<w:p>{extra}<w:r><w:t>{text}</w:t></w:r></w:p>"
    table = "<w:tbl><w:tr><w:tc>" + para("cell") + "</w:tc></w:tr></w:tbl>"
    # no_section_properties.docx: a body without any w:sectPr.
    write_zip("no_section_properties.docx", base_parts(document(para("First") + table + para("Last"))))
    # trailing_blocks.docx: a section closed by its paragraph, then blocks
    # the body never closes.
    write_zip("trailing_blocks.docx",
              base_parts(document(para("One", "<w:pPr><w:sectPr/></w:pPr>") + para("Two"))))


if __name__ == "__main__":
    main()
