#!/usr/bin/python3
"""The Google Docs loader: ours against Python's json and a walk over it.

Loads a 20 MB saved Google Docs document without images (two tabs, a
header and a footer, headings, ordered and unordered lists, linked runs,
person chips, footnotes, and once with a table every 50 paragraphs, once
text only) with
GoogleDocsJSONLoader, from Python, against the same work written as a user
would write it: the file read by Python's json and a walk over the text
runs that builds the same element dictionaries, with the tables rendered by
pandas 1.5.3's to_markdown (tabulate 0.8.9). The answers are checked to
equal ours first.

- one core: ours (one thread) against the walk in this process, both
  pinned to one core;
- all cores: 40 documents of 2 MB loaded by 40 caller threads of this
  process against the walk in one worker process per core.

    PYTHONPATH=build/python /usr/bin/python3 bench/google_docs.py
"""
import concurrent.futures
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import peer_markdown, require  # noqa: E402

pd = require("pandas", "1.5.3")
require("tabulate", "0.8.9")
from vorn_tessary.loader.google import GoogleDocsJSONLoader  # noqa: E402

WORDS = ("alpha beta gamma delta price stock region north south caf\u00e9 \u65e5\u672c "
         "market share product service total").split()
LOADED = "2026-01-01 00:00:00"  # the load time, set equal on both sides before comparing


# ---- input ----------------------------------------------------------------

def words(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n))


def run(text, url=None, heading=None):
    link = {"url": url} if url else {"headingId": heading} if heading else None
    return {"startIndex": 1, "endIndex": 2, "textRun": {"content": text, "textStyle": {"link": link} if link else {
        "bold": True}}}


def body_content(rng, paragraphs, tables):
    content = [{"sectionBreak": {"sectionStyle": {"columnSeparatorStyle": "NONE"}}}]
    for i in range(paragraphs):
        if tables and i % 50 == 49:
            rows = [[words(rng, 2) for _ in range(4)] for _ in range(3)]
            content.append({"table": {"rows": 3, "columns": 4, "tableRows": [
                {"tableCells": [{"content": [{"paragraph": {"elements": [run(c + "\n")]}}]} for c in row]}
                for row in rows], "tableStyle": {}}})
            continue
        elements = [run(words(rng, rng.randint(5, 15)) + " ")]
        kind = i % 10
        if kind == 1:
            elements.append(run(words(rng, 2), url=f"https://site.test/{i}"))
        elif kind == 2:
            elements.append(run(words(rng, 2), heading=f"h.{i}"))
        elif kind == 3:
            elements.append({"footnoteReference": {"footnoteId": f"fn{i % 20}", "footnoteNumber": str(i % 20 + 1)}})
        elif kind == 4:
            elements.append({"person": {"personProperties": {"name": "Ann Lee", "email": "ann@site.test"}}})
        elements.append(run(words(rng, rng.randint(5, 20)) + "\n"))
        paragraph = {"elements": elements, "paragraphStyle": {
            "namedStyleType": "HEADING_2" if i % 25 == 0 else "NORMAL_TEXT", "direction": "LEFT_TO_RIGHT"}}
        if i % 25 == 0:
            paragraph["paragraphStyle"]["headingId"] = f"h.{i}"
        if kind in (5, 6, 7):
            paragraph["bullet"] = {"listId": "ol" if kind != 7 else "ul", "nestingLevel": kind - 5 if kind != 7 else 0}
        content.append({"startIndex": i, "endIndex": i + 1, "paragraph": paragraph})
    return content


def document(paragraphs, seed=7, tables=True):
    rng = random.Random(seed)
    lists = {"ol": {"listProperties": {"nestingLevels": [{"glyphType": "DECIMAL"}, {"glyphType": "ALPHA"}]}},
             "ul": {"listProperties": {"nestingLevels": [{"glyphType": "GLYPH_TYPE_UNSPECIFIED",
                                                          "glyphSymbol": "\u25cf"}]}}}
    footnotes = {f"fn{k}": {"content": [{"paragraph": {"elements": [run(words(rng, 8) + "\n")]}}]}
                 for k in range(20)}

    def tab(title, n):
        return {"tabProperties": {"title": title, "tabId": title},
                "documentTab": {"documentStyle": {"defaultHeaderId": "h", "defaultFooterId": "f"},
                                "headers": {"h": {"content": [{"paragraph": {"elements": [run("Header\n")]}}]}},
                                "footers": {"f": {"content": [{"paragraph": {"elements": [run("Page\n")]}}]}},
                                "lists": lists, "footnotes": footnotes, "body": {"content": body_content(rng, n, tables)}}}
    return {"title": "Bench", "documentId": "bench-1",
            "tabs": [tab("One", paragraphs // 2), tab("Two", paragraphs - paragraphs // 2)]}


# ---- the peer: json and a walk --------------------------------------------

def peer_load(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    base = {"source": os.path.basename(path), "source_type": "google_docs", "loaded_datetime": LOADED}
    extra = {}
    if doc.get("title"):
        extra["document_title"] = doc["title"]
    if doc.get("documentId"):
        extra["document_id"] = doc["documentId"]
    out = []
    tabs = doc.get("tabs", [])
    if tabs:
        for t in tabs:
            _tab(t, base, extra, out)
    else:
        _scope(doc, base, extra, out)
    return out


def _tab(tab, base, doc_extra, out):
    title = tab.get("tabProperties", {}).get("title", "")
    extra = dict(doc_extra)
    if title:
        extra["tab_title"] = title
    _scope(tab.get("documentTab", {}), base, extra, out)
    for child in tab.get("childTabs", []):
        _tab(child, base, doc_extra, out)


def _scope(doc, base, extra, out):
    style = doc.get("documentStyle", {})
    ctx = {"footnotes": doc.get("footnotes", {}), "lists": doc.get("lists", {}), "counters": {}}
    heads, foots, body = [], [], []
    for key, store, structure, sink in (("defaultHeaderId", "headers", "header", heads),
                                        ("defaultFooterId", "footers", "footer", foots)):
        sid = style.get(key)
        if sid:
            section = doc.get(store, {}).get(sid, {})
            _section(section.get("content", []), ctx, base, dict(extra, section_variant="default"), structure, sink)
    _section(doc.get("body", {}).get("content", []), ctx, base, extra, "uncategorized", body)
    out += heads + body + foots


def _section(content, ctx, base, extra, structure, out):
    for node in content:
        if "sectionBreak" in node:
            continue
        if "paragraph" in node:
            _paragraph(node["paragraph"], ctx, base, extra, structure, out)
        elif "table" in node:
            _table(node["table"], ctx, base, extra, out)
        elif "tableOfContents" in node:
            _section(node["tableOfContents"].get("content", []), ctx, base, extra, structure, out)


def _text(elements, ctx):
    parts, links = [], []
    for el in elements:
        if "textRun" in el:
            tr = el["textRun"]
            content = tr.get("content", "")
            link = tr.get("textStyle", {}).get("link", {})
            if not link or not content.strip():
                parts.append(content)
                continue
            display = content.rstrip("\n")
            if link.get("url"):
                parts.append(f"[{display}]({link['url']})")
                links.append(link["url"])
            elif link.get("headingId"):
                parts.append(f"[{display}](#{link['headingId']})")
            else:
                parts.append(content)
        elif "footnoteReference" in el:
            ref = el["footnoteReference"]
            fn = ctx["footnotes"].get(ref.get("footnoteId", ""), {})
            body = "".join(e["textRun"].get("content", "") for s in fn.get("content", []) if "paragraph" in s
                           for e in s["paragraph"].get("elements", []) if "textRun" in e).rstrip()
            if body:
                number = ref.get("footnoteNumber", "")
                parts.append(f"[^{number}: {body}]" if number else f"[{body}]")
        elif "person" in el:
            p = el["person"].get("personProperties", {})
            name, email = p.get("name", ""), p.get("email", "")
            parts.append(f"{name} <{email}>" if name and email else name or email)
    return "".join(parts), links


def _paragraph(p, ctx, base, extra, structure, out):
    style = p.get("paragraphStyle", {})
    text, links = _text(p.get("elements", []), ctx)
    text = text.rstrip()
    if not text:
        return
    bullet = p.get("bullet")
    if bullet:
        list_id, level = bullet.get("listId", ""), bullet.get("nestingLevel", 0)
        levels = ctx["lists"].get(list_id, {}).get("listProperties", {}).get("nestingLevels", [])
        indent = "  " * level
        if level >= len(levels):
            text = indent + "- " + text
        else:
            glyph = levels[level].get("glyphType", "")
            if glyph in ("", "GLYPH_TYPE_UNSPECIFIED", "NONE"):
                text = indent + (levels[level].get("glyphSymbol", "") or "-") + " " + text
            else:
                n = ctx["counters"].get((list_id, level), 0) + 1
                ctx["counters"][(list_id, level)] = n
                text = f"{indent}{n}. {text}"
    md = dict(base, **extra, named_style_type=style.get("namedStyleType", "NORMAL_TEXT"))
    if style.get("headingId"):
        md["heading_id"] = style["headingId"]
    if bullet:
        md["list_id"] = bullet.get("listId", "")
        md["list_nesting_level"] = bullet.get("nestingLevel", 0)
    if links:
        md["links"] = links
    out.append({"text": text, "structure": structure, "metadata": md})


def _table(t, ctx, base, extra, out):
    grid = []
    for row in t.get("tableRows", []):
        cells = []
        for cell in row.get("tableCells", []):
            parts = [_text(s["paragraph"].get("elements", []), ctx)[0].rstrip()
                     for s in cell.get("content", []) if "paragraph" in s]
            cells.append("\n".join(x for x in parts if x))
        grid.append(cells)
    rows = [r for r in grid if any(c.strip() for c in r)]
    if not rows:
        return
    escaped = [[c.replace("|", "\\|") for c in r] for r in rows]
    text = peer_markdown(pd.DataFrame(escaped[1:], columns=escaped[0]))
    out.append({"text": text, "structure": "table", "metadata": dict(base, **extra, raw_table=rows)})


# ---- runs -----------------------------------------------------------------

def ours(path):
    out = GoogleDocsJSONLoader().load(path)
    for e in out:
        e["metadata"]["loaded_datetime"] = LOADED
    return out


def count_ours(path):
    return len(GoogleDocsJSONLoader().load(path))


def count_peer(path):
    return len(peer_load(path))


def main():
    tmp = tempfile.mkdtemp(prefix="vt_bench_gdocs_")
    print("one core (ours: 1 thread; peer: the same process):")
    big = os.path.join(tmp, "big.json")
    for label, tables in (("with a table every 50 paragraphs", True), ("text only", False)):
        with open(big, "w", encoding="utf-8") as f:
            json.dump(document(40_000, tables=tables), f, ensure_ascii=False)
        assert peer_load(big) == ours(big), "the json walk differs from ours"
        with one_core():
            ratios = paired_ratios(lambda: GoogleDocsJSONLoader().load(big), lambda: peer_load(big), rounds=5)
        print(report(f"{os.path.getsize(big) / 1e6:.0f} MB document, {label}, vs json walk", ratios))

    files = []
    small = document(4_000, seed=11)
    for i in range(40):
        path = os.path.join(tmp, f"part_{i}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(small, f, ensure_ascii=False)
        files.append(path)
    cores = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(40) as threads, \
            concurrent.futures.ProcessPoolExecutor(cores) as processes:
        assert list(threads.map(count_ours, files)) == list(processes.map(count_peer, files))
        ratios = paired_ratios(lambda: list(threads.map(count_ours, files)),
                               lambda: list(processes.map(count_peer, files)), rounds=5)
    print(f"all cores: 40 documents of {os.path.getsize(files[0]) / 1e6:.1f} MB")
    print(report(f"ours 40 caller threads vs json walk in {cores} processes", ratios))
    for p in files + [big]:
        os.remove(p)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
