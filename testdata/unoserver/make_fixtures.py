#!/usr/bin/python3
"""Writes the legacy office fixtures of the converter's tests: a small HTML
page, CSV table and flat presentation, converted by Debian's LibreOffice
headless (scripts/install-deps) to report.doc, table.xls and slides.ppt
beside this script.

    testdata/unoserver/make_fixtures.py
"""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

HTML = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quarterly report</title></head>
<body><h1>Quarterly report</h1>
<p>Revenue grew by 12 percent; costs stayed flat.</p>
<table><tr><th>Region</th><th>Sales</th></tr><tr><td>North</td><td>120</td></tr></table>
</body></html>
"""

CSV = "region,sales\nNorth,120\nSouth,95\n"

FODP = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.presentation">
 <office:body><office:presentation>
  <draw:page draw:name="one">
   <draw:frame svg:x="2cm" svg:y="2cm" svg:width="20cm" svg:height="3cm">
    <draw:text-box><text:p>Quarterly report</text:p></draw:text-box>
   </draw:frame>
  </draw:page>
 </office:presentation></office:body>
</office:document>
"""

# (source name, its text, LibreOffice's import filter, export format, fixture)
FIXTURES = [
    ("report.html", HTML, "HTML (StarWriter)", "doc:MS Word 97", "report.doc"),
    ("table.csv", CSV, "Text - txt - csv (StarCalc)", "xls:MS Excel 97", "table.xls"),
    ("slides.fodp", FODP, None, "ppt:MS PowerPoint 97", "slides.ppt"),
]


def main():
    with tempfile.TemporaryDirectory(prefix="vt-uno-fixtures-") as tmp:
        profile = os.path.join(tmp, "profile")
        for name, text, infilter, export, fixture in FIXTURES:
            source = os.path.join(tmp, name)
            with open(source, "w", encoding="utf-8") as f:
                f.write(text)
            command = ["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                       "--norestore"]
            if infilter:
                command.append(f"--infilter={infilter}")
            subprocess.run(command + ["--convert-to", export, "--outdir", tmp, source],
                           check=True, stdin=subprocess.DEVNULL, capture_output=True)
            made = os.path.join(tmp, os.path.splitext(name)[0] + "." + export.split(":")[0])
            os.replace(made, os.path.join(HERE, fixture))
            print(fixture, os.path.getsize(os.path.join(HERE, fixture)), "bytes")


if __name__ == "__main__":
    main()
