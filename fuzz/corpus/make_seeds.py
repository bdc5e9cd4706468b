#!/usr/bin/env python3
"""Writes the seed corpora of the format fuzz targets (ooxml, csv,
google_docs, sitemap_robots) beside this script, from the committed test
fixtures, in the input layout each target reads. Any Python 3:

    python3 fuzz/corpus/make_seeds.py

ooxml: one seed per fixture package: a byte naming the format (0 DOCX,
1 PPTX, 2 XLSX), then each part as "\\x01" name "\\x02" bytes; parts over
64 KiB and parts no loader reads (layouts, masters, themes) are left out.
csv: two option bytes (dialect, then extension, separator, header and
encoding) and a delimited-text fixture.
google_docs: the hand-made documents, and a few small ones with list levels
and spans outside what the format holds.
sitemap_robots: a byte picking the parser (odd: sitemap), then the body;
from the web parsers' seeds and a few more.
"""
import json
import pathlib
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TESTDATA = ROOT / "testdata"


def write(target, name, data):
    folder = HERE / target
    folder.mkdir(exist_ok=True)
    (folder / name).write_bytes(data)


# Parts no loader reads, left out to keep the seeds small (their
# relationships stay, naming parts the package lacks).
UNREAD = ("slideLayout", "slideMaster", "theme", "docProps", "embeddings", "Props.xml", "tableStyles")


def ooxml():
    packages = [(0, "docx/report.docx"), (0, "docx/media.docx"), (0, "docx/notes.docx"),
                (0, "docx/bad/no_section_properties.docx"), (0, "docx/bad/entity.docx"),
                (1, "pptx/deck.pptx"), (1, "pptx/charts.pptx"), (1, "pptx/bad/unresolved_pictures.pptx"),
                (1, "pptx/bad/span_past_grid.pptx"),
                (2, "xlsx/fixtures/sheets.xlsx"), (2, "xlsx/fixtures/merged_overlap.xlsx"),
                (2, "xlsx/fixtures/cached_formulas.xlsx"), (2, "xlsx/fixtures/date1904.xlsx"),
                (2, "xlsx/fixtures/chart_sheet.xlsx"), (2, "xlsx/fixtures/bad_shared_index.xlsx")]
    for kind, path in packages:
        out = bytearray([kind])
        with zipfile.ZipFile(TESTDATA / path) as z:
            for info in z.infolist():
                if info.file_size <= 64 * 1024 and not any(skip in info.filename for skip in UNREAD):
                    out += b"\x01" + info.filename.encode() + b"\x02" + z.read(info)
        write("ooxml", pathlib.Path(path).name, bytes(out))


def csv():
    # Dialect byte: delimiter index (0 ",", 1 ";", 2 tab, 3 "|", 4 " ");
    # load byte: extension index (0 csv, 1 tsv, 2 psv, 3 ssv) in its low bits.
    by_extension = {".csv": (0, 0), ".tsv": (2, 1), ".psv": (3, 2), ".ssv": (4, 3)}
    for path in sorted((TESTDATA / "csv" / "fixtures").iterdir()):
        delimiter, extension = by_extension[path.suffix]
        write("csv", path.name, bytes([delimiter, extension]) + path.read_bytes())
    # A quoted field over several lines, an escape, a header row asked for.
    write("csv", "quoted_header", bytes([0x10, 0x20]) + b'a,b\r\n"x\n""y""",\\,z\r\n1,2\n')


def google_docs():
    for path in sorted((TESTDATA / "google_docs").glob("*.json")):
        write("google_docs", path.name, path.read_bytes())

    def para(text, **extra):
        return {"paragraph": dict({"elements": [{"textRun": {"content": text + "\n"}}]}, **extra)}
    lists = {"l": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphSymbol": "*"}]}}}
    levels = {"lists": lists, "body": {"content": [
        para("deep", bullet={"listId": "l", "nestingLevel": 999999999}),
        para("negative", bullet={"listId": "l", "nestingLevel": -5}),
        para("plain", bullet={"listId": "l", "nestingLevel": 1})]}}
    write("google_docs", "list_levels.json", json.dumps(levels).encode())

    def cell(text, cols=1, rows=1):
        return {"content": [para(text)], "tableCellStyle": {"columnSpan": cols, "rowSpan": rows}}
    table = {"table": {"tableRows": [
        {"tableCells": [cell("a", 3, 2), cell("b"), cell("c", 0, -1)], "tableRowStyle": {"tableHeader": True}},
        {"tableCells": [cell("d"), cell("e", 5, 9)]}]}}
    tabs = {"tabs": [{"tabProperties": {"title": "T"}, "documentTab": {"body": {"content": [table]}},
                      "childTabs": [{"documentTab": {"body": {"content": [para("child")]}}}]}]}
    write("google_docs", "spans_and_tabs.json", json.dumps(tabs).encode())


def sitemap_robots():
    web = HERE / "web_parsers"  # the web parsers' hand-written seeds, kind byte first
    robots = (web / "robots").read_bytes()[1:]
    write("sitemap_robots", "robots", b"\x00" + robots)
    write("sitemap_robots", "robots_body_capped", b"\x10" + robots)
    write("sitemap_robots", "robots_groups", b"\x00" + (
        b"User-agent: Scrapy\nUser-agent: other\nDisallow: /private*\nAllow: /private/ok$\n"
        b"Crawl-delay: 2.5\n\nUser-agent: *\nDisallow: /%7Euser/\nAllow: /\nHost: h.test\n"
        b"Sitemap: /sitemap.xml\nsitemap: https://h.test/s.xml.gz\n"))
    write("sitemap_robots", "sitemap", b"\x01" + (web / "sitemap").read_bytes()[1:])
    write("sitemap_robots", "sitemap_gz", b"\x03" + (web / "sitemap_gz").read_bytes()[1:])
    write("sitemap_robots", "sitemap_index", b"\x45" + (
        b'<?xml version="1.0" encoding="UTF-8"?><sitemapindex xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
        b"<sitemap><loc> https://h.test/a.xml </loc><lastmod>2024-01-01</lastmod></sitemap>"
        b"<sitemap><loc>https://h.test/b.xml.gz</loc></sitemap></sitemapindex>"))


def main():
    ooxml()
    csv()
    google_docs()
    sitemap_robots()


if __name__ == "__main__":
    main()
