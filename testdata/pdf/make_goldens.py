#!/usr/bin/python3
"""Writes dict_goldens.json: the "dict" text form of each fixture page as
python3-fitz (MuPDF's own Python binding, same MuPDF as ours) gives it, for
the native text extraction to be checked against without the oracle.

    /usr/bin/python3 testdata/pdf/make_goldens.py
"""
import json
import os

import fitz

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = ["two_columns.pdf", "subset_truetype.pdf", "links.pdf", "image.pdf", "rotated.pdf",
            "font_names.pdf", "repeated_page.pdf", "zero_width_ends.pdf"]


def rect(r):
    return [round(v, 3) for v in r]


def page_form(page):
    blocks = []
    for b in page.get_text("dict")["blocks"]:
        if b["type"] == 1:
            blocks.append({"number": b["number"], "type": 1, "bbox": rect(b["bbox"]),
                           "ext": b["ext"], "size": len(b["image"]),
                           "transform": rect(b["transform"])})
            continue
        lines = []
        for line in b["lines"]:
            lines.append({"bbox": rect(line["bbox"]), "spans": [
                {"text": s["text"], "bbox": rect(s["bbox"]), "size": round(s["size"], 3),
                 "font": s["font"], "color": s["color"], "flags": s["flags"]}
                for s in line["spans"]]})
        blocks.append({"number": b["number"], "type": 0, "bbox": rect(b["bbox"]), "lines": lines})
    links = [{"from": rect(l["from"]), "uri": l["uri"]} for l in page.get_links() if "uri" in l]
    return {"rect": rect(page.rect), "blocks": blocks, "links": links}


def main():
    out = {}
    for name in FIXTURES:
        doc = fitz.open(os.path.join(HERE, name), filetype="pdf")
        out[name] = [page_form(p) for p in doc]
    with open(os.path.join(HERE, "dict_goldens.json"), "w") as f:
        json.dump(out, f, indent=1, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
