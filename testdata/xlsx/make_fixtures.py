#!/usr/bin/python3
"""Writes the workbook fixtures (fixtures/) and goldens.json: for each
fixture, what the loader's steps give when run over openpyxl 3.0.9
(load_workbook with data_only=True, iter_rows, merged ranges resolved to
their top-left cell, str() of each value) and pandas 1.5.3's to_markdown
(as testdata/table_render/markdown_oracle.py renders it: its alignment,
each cell its own text, "|" in a cell written "\\|"): per worksheet its
title, number, grid and Markdown; or the error openpyxl raises. Workbooks
openpyxl cannot write (cached formula results, the 1904 date system, a
chart sheet, crafted faults) are written here from hand-made XML.

The strict_*.xlsx fixtures are Strict Open XML twins (ISO/IEC 29500 Strict
namespaces and relationship types) of transitional fixtures, rewritten here
part by part; their goldens are what openpyxl reads from the transitional
twin. openpyxl 3.0.9 itself keeps no sheet of a Strict workbook: it drops
each one, warning "File contains an invalid specification", because the
sheet's r:id attribute is in the Strict relationships namespace, and its
shared-string and worksheet readers match the transitional namespace only.
Our loader reads the Strict markup as the transitional markup it stands for
rather than load a valid workbook as no sheets; main() asserts openpyxl's
own answer so the difference stays visible.

Run with Debian's /usr/bin/python3 (python3-openpyxl 3.0.9, pandas 1.5.3);
commit the output."""
import datetime
import json
import os
import re
import zipfile

import sys
import warnings

import openpyxl
import openpyxl.comments
import pandas as pd
from openpyxl.cell.cell import MergedCell
from openpyxl.chartsheet import Chartsheet

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "table_render"))
from markdown_oracle import to_markdown  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

assert openpyxl.__version__ == "3.0.9", openpyxl.__version__
assert pd.__version__ == "1.5.3", pd.__version__

NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = 'xmlns="http://schemas.openxmlformats.org/package/2006/relationships"'


def written_by_openpyxl():
    wb = openpyxl.Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["name", "qty", "price", "share", "when", "at", "ok", "note"])
    data.append(["bolt", 3, 3.0, 0.25, datetime.datetime(2024, 1, 31), datetime.time(12, 30), True,
                 "two\nlines"])
    data.append(["nut", 0, 0.1, 1e-05, datetime.datetime(2024, 1, 31, 10, 20, 30, 500000),
                 datetime.timedelta(days=1, hours=2), False, "  spaced  "])
    data.append(["big", 10 ** 16, 1234567.5, -2.5e-07, None, None, None, "a|b"])
    data["D2"].number_format = "0%"
    data["E2"].number_format = "yyyy-mm-dd"
    data["F3"].number_format = "[h]:mm:ss"
    data["A6"] = "#N/A"
    data["J8"].font = openpyxl.styles.Font(bold=True)  # formatting only: still counts
    lookup = wb.create_sheet("Lookup")
    lookup.sheet_state = "hidden"
    lookup["A1"] = "Total"
    lookup.merge_cells("A1:C2")
    lookup["A3"] = "x"
    lookup["B3"] = 1
    summary = wb.create_sheet("Summary")
    summary["C3"] = "first used"
    wb.create_sheet("Empty")
    wb.properties.created = wb.properties.modified = datetime.datetime(2024, 1, 31)
    wb.save(os.path.join(FIXTURES, "sheets.xlsx"))


def comment_cells():
    # Cells that hold only a comment: spreadsheet programs leave them out of
    # the sheet data (openpyxl writes an empty cell, removed here); openpyxl
    # makes them again when it reads the comments, so they count in the
    # sheet's extent.
    wb = openpyxl.Workbook()
    notes = wb.active
    notes.title = "Notes"
    notes["A1"] = "value"
    notes["B2"].comment = openpyxl.comments.Comment("inside the values", "me")
    notes["D6"].comment = openpyxl.comments.Comment("past the values", "me")
    inside = wb.create_sheet("Inside")
    inside["C3"] = 1
    inside["A1"].comment = openpyxl.comments.Comment("within the extent", "me")
    wb.properties.created = wb.properties.modified = datetime.datetime(2024, 1, 31)
    path = os.path.join(FIXTURES, "comment_cells.xlsx")
    wb.save(path)
    with zipfile.ZipFile(path) as z:
        parts = {i.filename: z.read(i.filename) for i in z.infolist()}
    for name in parts:
        if name.startswith("xl/worksheets/sheet"):
            xml = re.sub(rb'<c r="[A-Z]+[0-9]+" t="n"></c>', b"", parts[name])
            parts[name] = re.sub(rb'<row r="[0-9]+"></row>', b"", xml)
    package("comment_cells.xlsx", parts)


def package(name, parts):
    with zipfile.ZipFile(os.path.join(FIXTURES, name), "w", zipfile.ZIP_DEFLATED) as z:
        for part, text in parts.items():
            z.writestr(part, text)


def hand_made(name, sheets, date1904=False, shared=None, styles=None, chart=None):
    """sheets: [(title, sheet xml body)]; chart: a title for a chart sheet
    placed after the worksheets."""
    ct = ['<?xml version="1.0" encoding="UTF-8"?>',
          '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">',
          '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>',
          '<Default Extension="xml" ContentType="application/xml"/>',
          '<Override PartName="/xl/workbook.xml" '
          'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>',
          "</Types>"]
    parts = {"[Content_Types].xml": "".join(ct),
             "_rels/.rels": f'<Relationships {PKG_REL}><Relationship Id="rId1" '
                            f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>'}
    rels, entries = [], []
    for i, (title, body) in enumerate(sheets, 1):
        rels.append(f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>')
        entries.append(f'<sheet name="{title}" sheetId="{i}" r:id="rId{i}"/>')
        parts[f"xl/worksheets/sheet{i}.xml"] = f'<worksheet {NS}>{body}</worksheet>'
    if chart:
        n = len(sheets) + 1
        rels.append(f'<Relationship Id="rId{n}" Type="{REL}/chartsheet" Target="chartsheets/sheet1.xml"/>')
        entries.append(f'<sheet name="{chart}" sheetId="{n}" r:id="rId{n}"/>')
        parts["xl/chartsheets/sheet1.xml"] = f'<chartsheet {NS}><sheetPr/><sheetViews><sheetView ' \
                                             f'workbookViewId="0"/></sheetViews></chartsheet>'
        parts["xl/chartsheets/_rels/sheet1.xml.rels"] = f'<Relationships {PKG_REL}></Relationships>'
    if shared is not None:
        ct.insert(-1, '<Override PartName="/xl/sharedStrings.xml" ContentType="application/'
                      'vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"/>')
        parts["[Content_Types].xml"] = "".join(ct)
        rels.append(f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
        parts["xl/sharedStrings.xml"] = f'<sst {NS}>{shared}</sst>'
    if styles is not None:
        rels.append(f'<Relationship Id="rIdT" Type="{REL}/styles" Target="styles.xml"/>')
        parts["xl/styles.xml"] = f'<styleSheet {NS}>{styles}</styleSheet>'
    pr = '<workbookPr date1904="1"/>' if date1904 else ""
    parts["xl/workbook.xml"] = f'<workbook {NS}>{pr}<sheets>{"".join(entries)}</sheets></workbook>'
    parts["xl/_rels/workbook.xml.rels"] = f'<Relationships {PKG_REL}>{"".join(rels)}</Relationships>'
    package(name, parts)


DATE_STYLES = ('<numFmts count="1"><numFmt numFmtId="164" formatCode="[h]:mm"/></numFmts>'
               '<cellXfs count="3"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/></cellXfs>')


def hand_made_fixtures():
    hand_made("cached_formulas.xlsx", [("Calc", (
        '<sheetData><row r="1"><c r="A1"><v>5</v></c><c r="B1"><f>A1*2</f><v>10</v></c>'
        '<c r="C1"><f>A1/7</f></c><c r="D1" t="str"><f>"x"&amp;A1</f><v>x5</v></c>'
        '<c r="E1" t="e"><f>1/0</f><v>#DIV/0!</v></c><c r="F1" t="b"><f>TRUE()</f><v>1</v></c></row>'
        '<row><c><v>1.5</v></c><c t="inlineStr"><is><t>in</t><r><t>line</t></r>'
        '<rPh sb="0" eb="1"><t>skip</t></rPh></is></c><c t="s"><v>1</v></c></row></sheetData>'))],
        shared='<si><t>zero</t></si><si><r><t>rich </t></r><r><t>x005F_text &amp; more</t></r></si>')
    hand_made("date1904.xlsx", [("Dates", (
        '<sheetData><row r="1"><c r="A1" s="1"><v>45322</v></c><c r="B1" s="1"><v>0.5</v></c>'
        '<c r="C1" s="2"><v>1.25</v></c><c r="D1"><v>45322</v></c></row></sheetData>'))],
        date1904=True, styles=DATE_STYLES)
    hand_made("chart_sheet.xlsx", [("Numbers", '<sheetData><row r="1"><c r="B2"><v>1</v></c></row></sheetData>'),
                                   ("Second", '<sheetData/>')], chart="Chart1")
    hand_made("merged_overlap.xlsx", [("M", (
        '<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>top</t></is></c><c r="B1"><v>2</v></c></row>'
        '<row r="2"><c r="A2"><v>3</v></c></row></sheetData>'
        '<mergeCells count="2"><mergeCell ref="A1:B2"/><mergeCell ref="B2:D3"/></mergeCells>'))])
    # Faults: one styled cell at the last cell of the sheet; a shared-string
    # index past the table; a relationship target leaving the package.
    hand_made("far_styled_cell.xlsx", [("Far", '<sheetData><row r="1048576"><c r="XFD1048576" s="1"/>'
                                               '</row></sheetData>')], styles=DATE_STYLES)
    hand_made("deep_sheet.xlsx", [("D", "<extLst>" * 300 + "</extLst>" * 300 + "<sheetData/>")])
    hand_made("bad_shared_index.xlsx", [("S", '<sheetData><row><c t="s"><v>7</v></c></row></sheetData>')],
              shared="<si><t>only</t></si>")
    with open(os.path.join(FIXTURES, "not_a_zip.xlsx"), "w") as f:
        f.write("plain text, not a workbook\n")
    open(os.path.join(FIXTURES, "empty.xlsx"), "wb").close()
    # An encrypted workbook is an OLE compound file, not a ZIP archive.
    with open(os.path.join(FIXTURES, "encrypted.xlsx"), "wb") as f:
        f.write(bytes.fromhex("d0cf11e0a1b11ae1") + bytes(504))
    package("no_workbook.xlsx", {"[Content_Types].xml": "<Types/>", "docProps/app.xml": "<x/>"})


# Transitional -> Strict, longest first: the two relationship types whose
# last segment changes, then the namespaces (which also rebase every other
# officeDocument relationship type).
STRICT = [
    (b"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties",
     b"http://purl.oclc.org/ooxml/officeDocument/relationships/extendedProperties"),
    (b"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties",
     b"http://purl.oclc.org/ooxml/officeDocument/extendedProperties"),
    (b"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes",
     b"http://purl.oclc.org/ooxml/officeDocument/docPropsVTypes"),
    (b"http://schemas.openxmlformats.org/officeDocument/2006/relationships",
     b"http://purl.oclc.org/ooxml/officeDocument/relationships"),
    (b"http://schemas.openxmlformats.org/spreadsheetml/2006/main", b"http://purl.oclc.org/ooxml/spreadsheetml/main"),
    (b"http://schemas.openxmlformats.org/drawingml/2006/main", b"http://purl.oclc.org/ooxml/drawingml/main"),
]
# Strict twin -> the transitional fixture it is written from: workbook,
# styles (date formats), shared strings with runs, merged ranges, a hidden
# sheet, comments, cached formula results.
STRICT_TWINS = {"strict_" + name: name for name in ("sheets.xlsx", "comment_cells.xlsx", "cached_formulas.xlsx")}


def strict_twins():
    for twin, name in STRICT_TWINS.items():
        with zipfile.ZipFile(os.path.join(FIXTURES, name)) as z:
            parts = {i.filename: z.read(i.filename) for i in z.infolist()}
        for part, data in parts.items():
            for old, new in STRICT:
                data = data.replace(old, new)
            if part == "xl/workbook.xml":
                data = re.sub(rb"<workbook\b", b'<workbook conformance="strict"', data, count=1)
            parts[part] = data
        package(twin, parts)


def cell_value(cell):
    if isinstance(cell, MergedCell):
        for rng in cell.parent.merged_cells.ranges:
            if cell.coordinate in rng:
                return cell.parent[rng.start_cell.coordinate].value
        return None
    return cell.value


def markdown(grid):
    return to_markdown(pd.DataFrame(grid))


def load(path):
    try:
        wb = openpyxl.load_workbook(path, data_only=True)
    except Exception as e:  # the loader's coded error for all of these
        return {"error": type(e).__name__}
    sheets = []
    for number, title in enumerate(wb.sheetnames, 1):
        sheet = wb[title]
        if isinstance(sheet, Chartsheet):
            continue
        grid = [["" if cell_value(c) is None else str(cell_value(c)) for c in row] for row in sheet.iter_rows()]
        sheets.append({"sheet_name": title, "page_number": number, "raw_table": grid, "text": markdown(grid)})
    return {"sheets": sheets}


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    written_by_openpyxl()
    hand_made_fixtures()
    comment_cells()
    strict_twins()
    out = {}
    for name in sorted(os.listdir(FIXTURES)):
        # Past our bounds, which openpyxl has not: 17 billion cells to lay
        # out, elements nested past the depth limit.
        if name in ("far_styled_cell.xlsx", "deep_sheet.xlsx"):
            out[name] = {"error": "past a bound"}
            continue
        if name in STRICT_TWINS:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                assert load(os.path.join(FIXTURES, name)) == {"sheets": []}, name
            out[name] = load(os.path.join(FIXTURES, STRICT_TWINS[name]))
            continue
        out[name] = load(os.path.join(FIXTURES, name))
    with open(os.path.join(HERE, "goldens.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
