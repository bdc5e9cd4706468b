"""DOCX and text loaders: ours against python-docx 1.2.0 and Python's own
text reading, doing the same work, from Python, the boundary included.

    PYTHONPATH=build/python /usr/bin/python3 bench/docx_loaders.py

Inputs, made in a temporary folder: a 300-page DOCX (python-docx writes
it: a heading and eight paragraphs per page, a table every third page,
a header and a footer), 200 small DOCX files (a page each) and a 100 MB
text file (LF and CRLF lines).

Work on each side:
- object model: per section the header paragraphs, the body paragraphs
  (not blank) and tables (Markdown through pandas' to_markdown, as the
  loader renders them), the footer paragraphs, as element dictionaries;
- text tree: body paragraphs with their style id, tables as Markdown,
  header and footer paragraphs, as element dictionaries (python-docx
  walking the body; it has no text tree of its own);
- text: one element dictionary (with a metadata dictionary of its own) per
  line, lines read with open(path, encoding="utf-8", newline=None).readlines().
The answers are checked equal first. One core: this process pinned to one
core, ours one thread, the peer one process. All cores: the 200 small files
from as many caller threads on ours (the loaders release the GIL), against
a pool of one peer process per core.
"""
import concurrent.futures
import datetime
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import peer_markdown, require  # noqa: E402

docx = require("docx", "1.2")
pandas = require("pandas")

from docx.table import Table  # noqa: E402
from docx.text.paragraph import Paragraph  # noqa: E402

from vorn_tessary.loader.docx import DOCXObjectModelLoader, DOCXTextTreeLoader  # noqa: E402
from vorn_tessary.loader.txt import TXTLoader  # noqa: E402

WORDS = ("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
         "sigma tau upsilon phi chi psi omega").split()


def sentence(i, n=60):
    return " ".join(WORDS[(i * 7 + k * 3) % len(WORDS)] for k in range(n)) + "."


def make_docx(path, pages):
    from docx.enum.text import WD_BREAK
    d = docx.Document()
    d.sections[0].header.paragraphs[0].text = "Annual report"
    d.sections[0].footer.paragraphs[0].text = "Confidential"
    for page in range(pages):
        d.add_heading(f"Chapter {page + 1}", level=1 + page % 2)
        for i in range(8):
            d.add_paragraph(sentence(page * 8 + i))
        if page % 3 == 0:
            t = d.add_table(rows=6, cols=4)
            for r in range(6):
                for c in range(4):
                    t.cell(r, c).text = f"{WORDS[(r + c + page) % len(WORDS)]} {r * c}"
        d.paragraphs[-1].add_run().add_break(WD_BREAK.PAGE)
    d.save(path)


def make_text(path, megabytes):
    line_lf = (sentence(1, 12) + "\n").encode()
    line_crlf = (sentence(2, 12) + "\r\n").encode()
    block = (line_lf * 50 + line_crlf * 50)
    with open(path, "wb") as f:
        for _ in range(megabytes * 1024 * 1024 // len(block) + 1):
            f.write(block)


def now():
    return datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")


def markdown(grid):
    df = pandas.DataFrame(grid)
    df = df.applymap(lambda v: v.replace("|", "\\|") if isinstance(v, str) else v)
    return peer_markdown(df)


def trim(grid):
    rows = []
    for row in grid:
        cells = list(row)
        while cells and not cells[-1].strip():
            cells.pop()
        if cells:
            rows.append(cells)
    width = max((len(r) for r in rows), default=0)
    return [r + [""] * (width - len(r)) for r in rows]


def peer_object_model(path):
    d = docx.Document(path)
    base = {"source": os.path.basename(path), "source_type": "docx", "loaded_datetime": now()}
    out = []

    def para(p, structure):
        style = p.style.name if p.style is not None else None
        return {"text": p.text.rstrip(), "structure": structure, "metadata": {**base, "style_name": style}}

    for section in d.sections:
        out.extend(para(p, "header") for p in section.header.paragraphs)
        for item in section.iter_inner_content():
            if isinstance(item, Paragraph):
                e = para(item, "uncategorized")
                if e["text"]:
                    out.append(e)
            elif isinstance(item, Table):
                grid = trim([[c.text.strip() for c in row.cells] for row in item.rows])
                if grid:
                    out.append({"text": markdown(grid), "structure": "table",
                                "metadata": {**base, "raw_table": grid}})
        out.extend(para(p, "footer") for p in section.footer.paragraphs)
    return out


def peer_text_tree(path):
    d = docx.Document(path)
    base = {"source": os.path.basename(path), "source_type": "docx", "loaded_datetime": now()}
    body = []
    for item in d.iter_inner_content():
        if isinstance(item, Paragraph):
            style = item._p.style or ""
            body.append({"text": item.text.rstrip(), "structure": "uncategorized",
                         "metadata": {**base, "style_name": style}})
        else:
            grid = trim(["\n".join(p.text for p in c.paragraphs) for c in row.cells] for row in item.rows)
            if grid:
                body.append({"text": markdown(grid), "structure": "table",
                             "metadata": {**base, "raw_table": grid}})
    header = [{"text": p.text, "structure": "header", "metadata": dict(base)}
              for p in d.sections[0].header.paragraphs]
    footer = [{"text": p.text, "structure": "footer", "metadata": dict(base)}
              for p in d.sections[0].footer.paragraphs]
    return header + body + footer


def peer_text(path):
    with open(path, encoding="utf-8", newline=None) as f:
        lines = f.readlines()
    md = {"source": os.path.basename(path), "source_type": "txt", "loaded_datetime": now()}
    # One metadata dict per element, as the loader answers (a caller may
    # change one element's metadata without touching the others).
    return [{"text": line, "structure": "uncategorized", "metadata": dict(md)} for line in lines]


def without_time(elements):
    out = []
    for e in elements:
        md = dict(e["metadata"])
        md.pop("loaded_datetime", None)
        out.append({**e, "metadata": md})
    return out


def check_same(name, ours, peer):
    a, b = without_time(ours), without_time(peer)
    if a != b:
        for i, (x, y) in enumerate(zip(a, b)):
            if x != y:
                sys.exit(f"{name}: answers differ at element {i}:\n  ours {x}\n  peer {y}")
        sys.exit(f"{name}: answers differ in length: ours {len(a)}, peer {len(b)}")


def load_many_ours(loader, paths, threads):
    with concurrent.futures.ThreadPoolExecutor(threads) as pool:
        return list(pool.map(lambda p: loader.load(p), paths))


def main():
    cores = len(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as tmp:
        big = os.path.join(tmp, "big.docx")
        make_docx(big, 300)
        small = []
        for i in range(200):
            small.append(os.path.join(tmp, f"small{i}.docx"))
            make_docx(small[-1], 1)
        text = os.path.join(tmp, "big.txt")
        make_text(text, 100)

        om, tt, txt = DOCXObjectModelLoader(), DOCXTextTreeLoader(), TXTLoader()
        check_same("object model", om.load(big), peer_object_model(big))
        # The text tree's headers and footers come from every header part;
        # this document has one of each, as the peer reads them.
        check_same("text tree", tt.load(big), peer_text_tree(big))
        check_same("text", txt.load(text), peer_text(text))
        print(f"DOCX: 300 pages ({os.path.getsize(big) // 1024} KB), 200 one-page files; "
              f"text: {os.path.getsize(text) // (1024 * 1024)} MB; machine shared, {cores} cores")

        with one_core():
            print(report("object model, 300 pages: ours 1 thread vs python-docx 1 process, one core",
                         paired_ratios(lambda: om.load(big), lambda: peer_object_model(big), rounds=5)))
            print(report("text tree, 300 pages: ours 1 thread vs python-docx 1 process, one core",
                         paired_ratios(lambda: tt.load(big), lambda: peer_text_tree(big), rounds=5)))
            print(report("text, 100 MB: ours 1 thread vs Python's reading 1 process, one core",
                         paired_ratios(lambda: txt.load(text), lambda: peer_text(text), rounds=5)))

        with concurrent.futures.ProcessPoolExecutor(cores) as processes:
            list(processes.map(peer_object_model, small[:cores]))  # start the workers
            label = (f"object model, 200 files: ours {cores} caller threads vs python-docx "
                     f"{cores} processes, all cores")
            print(report(label, paired_ratios(
                lambda: load_many_ours(om, small, cores),
                lambda: list(processes.map(peer_object_model, small, chunksize=4)), rounds=5)))
            label = (f"text tree, 200 files: ours {cores} caller threads vs python-docx "
                     f"{cores} processes, all cores")
            print(report(label, paired_ratios(
                lambda: load_many_ours(tt, small, cores),
                lambda: list(processes.map(peer_text_tree, small, chunksize=4)), rounds=5)))


if __name__ == "__main__":
    main()
