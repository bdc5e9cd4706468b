#!/usr/bin/python3
"""Writes goldens.json: what parsel 1.7.0 (python3-parsel, over python3-lxml
4.9.2 and libxml2 2.9.14) makes of the pages in pages/ and of a few short
texts, for the HTML layer's tests (vorn_tessary/utils/html_dom_test.cc),
with each page's head metadata as the page utilities read it through parsel
and link resolution through urllib.parse
(vorn_tessary/loader/html/utils/html_utils_test.cc).

    /usr/bin/python3 testdata/html/make_goldens.py
"""
import json
import pathlib

import urllib.parse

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
        "head": head_metadata(sel, PAGE_URL, None),
        "head_with_caller": head_metadata(sel, PAGE_URL, CALLER_METADATA),
        "elements": elements,
        "head_meta": sel.css("head > meta").getall(),
        "title_text": sel.css("title::text").getall(),
        "body": sel.css("body").getall(),
    }


PAGE_URL = "https://example.com/articles/news/news_id"
CALLER_METADATA = {"source": "caller", "source_type": "html",
                   "loaded_datetime": "2024-01-02 03:04:05", "extra": 1}
RESOLVE_REFS = ["image.png", "folder/image.png", "../image.png", "/image.png", "#top", "",
                "?q=1", "//cdn.example.com/x.js", "data:image/png;base64,AA",
                "mailto:a@b.c", "javascript:void(0)", "HTTPS://Other.example/p", "./a/../b",
                "../../../../x", "tel:+1", "a:b", "1a:b"]
RESOLVE_BASES = [PAGE_URL, "", "result", "/local/path/page.html", "file:///tmp/page.html",
                 "https://example.com", "http://h/dir/"]


def head_metadata(sel, url, element_metadata):
    """extract_html_head over parsel, as the HTML page utilities describe it
    (loaded_datetime is the clock's: left out)."""
    metadata = {}
    for meta in sel.css("head > meta"):
        attrib = meta.attrib
        if "charset" in attrib:
            metadata["charset"] = attrib["charset"]
        elif "property" in attrib and "content" in attrib:
            metadata[attrib["property"]] = attrib["content"]
        elif "name" in attrib and "content" in attrib:
            metadata[attrib["name"]] = attrib["content"]
        elif "http-equiv" in attrib and "content" in attrib:
            metadata[attrib["http-equiv"]] = attrib["content"]
    if element_metadata:
        metadata = {**element_metadata, **metadata}
    else:
        metadata["source_type"] = "html"
        metadata["source"] = url
        metadata["loaded_datetime"] = None
    title = sel.css("title::text").get()
    if title:
        metadata["title"] = title.strip()
    return [[k, v] for k, v in metadata.items()]


def resolve(url, base_url):
    parsed = urllib.parse.urlparse(url)
    if parsed.netloc or parsed.scheme or not base_url:
        return url
    base = urllib.parse.urlparse(base_url)
    if not base.netloc or not base.scheme:
        return url
    return urllib.parse.urljoin(base_url, url)


def main():
    goldens = {}
    for path in sorted((HERE / "pages").glob("*.html")):
        goldens[path.name] = describe(path.read_bytes().decode("utf-8"))
    for name, text in TEXTS.items():
        goldens[name] = dict(describe(text), text=text)
    goldens["resolve_relative_url"] = [[u, b, resolve(u, b)] for b in RESOLVE_BASES
                                       for u in RESOLVE_REFS]
    (HERE / "goldens.json").write_text(
        json.dumps(goldens, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
