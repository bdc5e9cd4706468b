#!/usr/bin/python3
"""Writes goldens.json: what parsel 1.7.0 (python3-parsel, over python3-lxml
4.9.2 and libxml2 2.9.14) makes of the pages in pages/ and of a few short
texts, for the HTML layer's tests (vorn_tessary/utils/html_dom_test.cc).

    /usr/bin/python3 testdata/html/make_goldens.py
"""
import json
import pathlib

import parsel

HERE = pathlib.Path(__file__).parent
TEXTS = {
    "empty": "",
    "blank": " \t\n",
    "nul_only": "\x00\x00",
    "unicode_spaces": "\u00a0\u2003<p>x</p>\x1c\u3000",
    "unclosed": "<p>x",
    "plain_text": "just text",
    "comment_only": "<!-- nothing -->",
    "head_only": "<head><meta name=a content=b><title>T</title></head>",
}


def describe(text):
    sel = parsel.Selector(text=text)
    elements = []
    for node in sel.xpath("descendant-or-self::*"):
        elements.append({
            "tag": node.xpath("name()").get(),
            "attrib": [[k, v] for k, v in node.root.attrib.items()],
            "get": node.get(),
            "text": node.root.text,
            "string": node.xpath("string()").get(),
            "contents": [c.get() for c in node.css(":scope::text, :scope > *")],
        })
    return {
        "elements": elements,
        "head_meta": sel.css("head > meta").getall(),
        "title_text": sel.css("title::text").getall(),
        "body": sel.css("body").getall(),
    }


def main():
    goldens = {}
    for path in sorted((HERE / "pages").glob("*.html")):
        goldens[path.name] = describe(path.read_bytes().decode("utf-8"))
    for name, text in TEXTS.items():
        goldens[name] = dict(describe(text), text=text)
    (HERE / "goldens.json").write_text(
        json.dumps(goldens, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
