#!/usr/bin/python3
"""Chunking and table rendering: ours against Python.

Chunks a 1,000-page element list (titles, headings, paragraphs, a table
every few pages) with StructuredElementChunker and reports chunks per
second; the text splitting inside it is also run against
langchain-text-splitters' RecursiveCharacterTextSplitter (pinned in
scripts/test-requirements.txt, the splitter a user would pick) and a
plain-Python recursive character splitter on the same run texts. Renders 1,000 cell grids
as Markdown, CSV, HTML and YAML, ours against pandas' to_markdown
(its own alignment, each cell its own text, "|" escaped), to_csv, to_html
and PyYAML's dump.
Every pair of answers is checked to agree before it is timed; then the two
sides alternate round by round (bench/paired.py) and the paired ratios
(peer time / our time) are printed as min / median / max, this process
pinned to one CPU.

    PYTHONPATH=build/python /usr/bin/python3 bench/chunker.py
"""
import random
import re
import time

from paired import one_core, paired_ratios, report
from peers import peer_markdown, require
from vorn_tessary._native import table_render
from vorn_tessary.chunker.structured_element import StructuredElementChunker
from vorn_tessary.chunker.structured_element.structured_element_chunker import default_text_splitter

META = {"source": "bench.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00"}
pd = require("pandas")
require("tabulate")  # pandas' to_markdown
yaml = require("yaml")
require("langchain_text_splitters")
from langchain_text_splitters import RecursiveCharacterTextSplitter  # noqa: E402

WORDS = ("revenue growth region quarter the of and to in a report total market share "
         "customer product service cost margin forecast plan north south east west").split()


def sentence(rng):
    words = [rng.choice(WORDS) for _ in range(rng.randint(6, 18))]
    return " ".join(words).capitalize() + rng.choice([".", ".", ".", "!", "?"])


def grid(rng, rows, cols):
    cells = [["Item", "Region", "Amount", "Flag", "Note"][:cols]]
    for r in range(rows):
        cells.append([rng.choice([f"{rng.randint(0, 9999):04d}", f"{rng.random() * 1e6:.1f}",
                                  rng.choice(["True", "False", "yes", ""]), rng.choice(WORDS),
                                  f"{rng.choice(WORDS)} | {rng.choice(WORDS)}"])
                      for _ in range(cols)])
    return cells


def document(pages=1000, seed=7):
    rng = random.Random(seed)
    out = [{"text": "Annual report", "structure": "title", "metadata": META}]
    for page in range(1, pages + 1):
        md = dict(META, page_number=page, coordinates=[50, 550, 40, 60])
        out.append({"text": f"ACME confidential {page}", "structure": "header", "metadata": md})
        if page % 10 == 1:
            out.append({"text": f"Chapter {page // 10 + 1}", "structure": "heading 1", "metadata": md})
        if page % 3 == 0:
            out.append({"text": f"Section {page}", "structure": "heading 2", "metadata": md})
        for _ in range(5):
            text = " ".join(sentence(rng) for _ in range(rng.randint(2, 5)))
            out.append({"text": text, "structure": "paragraph", "metadata": md})
        if page % 4 == 0:
            g = grid(rng, rng.randint(5, 60), 5)
            out.append({"text": " ".join(" ".join(r) for r in g), "structure": "table",
                        "metadata": dict(md, raw_table=g, upper_table_caption=f"Table {page}")})
        out.append({"text": f"Page {page}", "structure": "footer", "metadata": md})
    return out


# The recursive character splitting algorithm in plain Python: separators
# kept at the start of a piece, pieces merged up to the size with overlap.
def py_split(text, separators, size, overlap):
    separator, rest = separators[-1], []
    for i, s in enumerate(separators):
        if s == "":
            separator = s
            break
        if s in text:
            separator, rest = s, separators[i + 1:]
            break
    if separator:
        parts = re.split(f"({re.escape(separator)})", text)
        splits = [parts[0]] + [parts[i] + parts[i + 1] for i in range(1, len(parts), 2)]
    else:
        splits = list(text)
    splits = [s for s in splits if s]
    chunks, good = [], []
    for s in splits:
        if len(s) < size:
            good.append(s)
            continue
        if good:
            chunks += py_merge(good, size, overlap)
            good = []
        chunks += py_split(s, rest, size, overlap) if rest else [s]
    if good:
        chunks += py_merge(good, size, overlap)
    return chunks


def py_merge(splits, size, overlap):
    docs, current, total = [], [], 0
    for d in splits:
        if total + len(d) > size and current:
            doc = "".join(current).strip()
            if doc:
                docs.append(doc)
            while total > overlap or (total + len(d) > size and total > 0):
                total -= len(current[0])
                current = current[1:]
        current.append(d)
        total += len(d)
    doc = "".join(current).strip()
    if doc:
        docs.append(doc)
    return docs


def run_texts(elements):
    """The marked text of every run of text elements the chunker splits."""
    runs, current = [], []
    for e in elements:
        s = e["structure"]
        if s in ("header", "footer", "footnote", "image", "video", "audio", "page"):
            continue
        if s == "table":
            runs.append(current)
            current = []
            continue
        if s == "title":
            current.append("# " + e["text"] + "\n")
        elif s.startswith("heading"):
            level = 0 if s == "heading" else int(s.split()[1])
            current.append("#" * (level + 1) + " " + e["text"] + "\n")
        else:
            current.append(e["text"] + "\n\n")
    runs.append(current)
    return ["".join(r) for r in runs if r]


def escaped_markdown(df, index):
    df = df.copy()
    df.columns = [c.replace("|", "\\|") if isinstance(c, str) else c for c in df.columns]
    df = df.applymap(lambda v: v.replace("|", "\\|") if isinstance(v, str) else v)
    return peer_markdown(df, index)


def records_yaml(rows, header, index):
    recs = [dict(zip(header, r)) for r in rows]
    if index:
        recs = [{"index": i, **r} for i, r in enumerate(recs)]
    return yaml.dump(recs, default_flow_style=False, allow_unicode=True, sort_keys=False)


def main():
    with one_core():
        run(rounds=5)


def run(rounds):
    elements = document()
    chunker = StructuredElementChunker()
    chunks = chunker.chunk(elements)
    assert chunks == chunker.chunk(elements)
    start = time.perf_counter()
    chunker.chunk(elements)
    t = time.perf_counter() - start
    print(f"chunking 1,000 pages ({len(elements)} elements): {len(chunks)} chunks, ours (1 thread) "
          f"{len(chunks) / t:,.0f} chunks/s ({t * 1000:.0f} ms, one run)")

    texts = run_texts(elements)
    splitter = default_text_splitter()
    seps = splitter._separators
    lc = RecursiveCharacterTextSplitter(separators=seps, chunk_size=1800, chunk_overlap=360,
                                        keep_separator=True)
    want = [splitter.split_text(x) for x in texts]
    assert want == [lc.split_text(x) for x in texts]
    assert want == [py_split(x, seps, 1800, 360) for x in texts]
    one = "1 thread (ours) vs 1 process (peer), one core"
    r = paired_ratios(lambda: [splitter.split_text(x) for x in texts],
                      lambda: [lc.split_text(x) for x in texts], rounds)
    print(report(f"text splitting, langchain-text-splitters, {one}", r))
    r = paired_ratios(lambda: [splitter.split_text(x) for x in texts],
                      lambda: [py_split(x, seps, 1800, 360) for x in texts], rounds)
    print(report(f"text splitting, plain Python, {one}", r))

    rng = random.Random(11)
    grids = [grid(rng, rng.randint(3, 40), rng.randint(2, 5)) for _ in range(1000)]
    # Column names are distinct, so the YAML records need no renaming.
    frames = [pd.DataFrame(g[1:], columns=g[0]) for g in grids]
    cases = [
        ("markdown", lambda g, f: table_render.to_markdown(g[1:], g[0], True),
         lambda g, f: escaped_markdown(f, True)),
        ("csv", lambda g, f: table_render.to_csv(g[1:], g[0], True), lambda g, f: f.to_csv()),
        ("html", lambda g, f: table_render.to_html(g[1:], g[0], True), lambda g, f: f.to_html()),
        ("yaml", lambda g, f: table_render.to_yaml(g[1:], g[0], True),
         lambda g, f: records_yaml(g[1:], g[0], True)),
    ]
    for name, ours_fn, peer_fn in cases:
        for g, f in zip(grids, frames):
            assert ours_fn(g, f) == peer_fn(g, f), name
        r = paired_ratios(lambda: [ours_fn(g, f) for g, f in zip(grids, frames)],
                          lambda: [peer_fn(g, f) for g, f in zip(grids, frames)], rounds)
        peer_name = "PyYAML" if name == "yaml" else "pandas"
        print(report(f"render 1,000 tables as {name}, {peer_name}, {one}", r))


if __name__ == "__main__":
    main()
