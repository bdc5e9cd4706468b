#!/usr/bin/env python3
"""The paragraph and word loaders' rules run over pdfminer.six 20260107 (the
test venv's pin).

    py=$(scripts/test-venv)
    $py testdata/pdfminer/oracle.py goldens
        rewrites testdata/pdfminer/goldens/*.json from the fixtures here;
    PYTHONPATH=build/python $py testdata/pdfminer/oracle.py compare DIR...
        loads every PDF under the folders with our loaders and with these rules,
        and prints the share of elements that agree exactly (text, font size,
        font name, page, page size, coordinates, style list), and every file
        that pdfminer reads and our loaders fail on. Real documents: the
        manuals of Debian's documentation packages, fetched (never
        committed) by `/usr/bin/python3 bench/peers.py manuals`, and the
        Japanese and Chinese ones by `... manuals cjk`; each prints its folder.

A golden holds, per page, the page-level characters pdfminer made (before
layout analysis, in content order), its text containers after analysis, and
the elements of both loaders; that of reading_cases.pdf also holds the
tables pdfplumber's rules give PDFPlumberLoader (testdata/pdftables/oracle.py).
"""
import glob
import json
import pdfminer
import os
import sys
from collections import Counter

from pdfminer.converter import PDFPageAggregator
from pdfminer.high_level import extract_pages
from pdfminer.layout import LAParams, LTChar, LTTextContainer
from pdfminer.pdfdocument import PDFDocument
from pdfminer.pdfinterp import PDFPageInterpreter, PDFResourceManager
from pdfminer.pdfpage import PDFPage
from pdfminer.pdfparser import PDFParser
from pdfminer.psparser import PSException

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = ["paragraphs.pdf", "subset_truetype.pdf", "font_cases.pdf", "rotated_pages.pdf",
            "reading_cases.pdf"]
PLUMBER_FIXTURES = ["reading_cases.pdf"]


def is_ws(text):
    return text != "" and text.isspace()


def styles_of(container):
    counts = Counter()
    for line in container:
        if not isinstance(line, LTTextContainer):
            continue
        for ch in line:
            if isinstance(ch, LTChar):
                counts[(round(ch.size), ch.fontname)] += 1
    return [list(s) for s, _ in sorted(counts.items(), key=lambda kv: -kv[1])]


def sorted_objects(page):
    return sorted(page, key=lambda o: (-o.y1, o.x0))


def text_containers(pages):
    """(page index, rounded width, rounded height, container) in the loaders'
    reading order."""
    for i, page in enumerate(pages):
        W = round(page.bbox[2] - page.bbox[0])
        H = round(page.bbox[3] - page.bbox[1])
        for obj in sorted_objects(page):
            if isinstance(obj, LTTextContainer):
                yield i, W, H, obj


def paragraph_elements(pages):
    out = []
    for i, W, H, obj in text_containers(pages):
        text = obj.get_text().replace("\n", " ").replace("  ", " ").strip()
        if not text:
            continue
        styles = styles_of(obj)
        out.append({
            "text": text,
            "font_size": styles[0][0] if styles else None,
            "font_family": styles[0][1] if styles else None,
            "coordinates": [round(obj.x0), round(obj.x1), round(abs(H - obj.y0)),
                            round(abs(H - obj.y1))],
            "layout_width": W, "layout_height": H, "page_number": i + 1,
            "sorted_element_format": styles,
        })
    return out


def word_elements(pages):
    """The word cutting, walking the box text by each character's own text."""
    out = []
    for i, W, H, obj in text_containers(pages):
        text = obj.get_text()
        state = {"idx": 0, "text": "", "box": [], "styles": Counter(), "order": []}

        def flush():
            if state["text"]:
                ranked = sorted(state["order"], key=lambda s: -state["styles"][s])
                out.append({
                    "text": state["text"], "font_size": ranked[0][0],
                    "font_family": ranked[0][1], "coordinates": state["box"],
                    "layout_width": W, "layout_height": H, "page_number": i + 1,
                    "sorted_element_format": [list(s) for s in ranked],
                })
            state.update(text="", box=[], styles=Counter(), order=[])

        for line in obj:
            if not isinstance(line, LTTextContainer):
                continue
            for ch in line:
                if not isinstance(ch, LTChar):
                    continue
                c = ch.get_text()
                style = (round(ch.size), ch.fontname)
                idx = state["idx"]
                if idx < len(text) and is_ws(text[idx]) and not is_ws(c):
                    flush()
                    while state["idx"] < len(text) and is_ws(text[state["idx"]]):
                        state["idx"] += 1
                if not is_ws(c):
                    state["text"] += c
                    box = [round(ch.x0), round(ch.x1), round(abs(H - ch.y0)),
                           round(abs(H - ch.y1))]
                    b = state["box"]
                    if not b:
                        state["box"] = box
                    else:
                        state["box"] = [min(b[0], box[0]), max(b[1], box[1]),
                                        max(b[2], box[2]), min(b[3], box[3])]
                    if style not in state["styles"]:
                        state["order"].append(style)
                    state["styles"][style] += 1
                else:
                    flush()
                state["idx"] += len(c)
            flush()
    return out


def raw_pages(path):
    """Each page's children before layout analysis (laparams=None)."""
    rsrc = PDFResourceManager()
    device = PDFPageAggregator(rsrc, laparams=None)
    interp = PDFPageInterpreter(rsrc, device)
    with open(path, "rb") as f:
        for page in PDFPage.get_pages(f):
            interp.process_page(page)
            yield device.get_result()


def char_record(ch):
    return {"text": ch.get_text(), "bbox": list(ch.bbox), "size": ch.size,
            "fontname": ch.fontname, "adv": ch.adv, "upright": ch.upright,
            "matrix": list(ch.matrix)}


def container_record(obj):
    lines = []
    for line in obj:
        if isinstance(line, LTTextContainer):
            lines.append(line.get_text())
    return {"kind": type(obj).__name__, "bbox": list(obj.bbox), "text": obj.get_text(),
            "lines": lines}


def golden(path):
    pages = list(extract_pages(path))
    result = {"pages": []}
    for raw, page in zip(raw_pages(path), pages):
        result["pages"].append({
            "bbox": list(page.bbox),
            "chars": [char_record(o) for o in raw if isinstance(o, LTChar)],
            # pdfminer's own order of the text boxes depends on its grouping
            # tree, so containers are listed in top-left order, as the loaders
            # read them.
            "containers": [container_record(o) for o in sorted_objects(page)
                           if isinstance(o, LTTextContainer)],
        })
    result["paragraphs"] = paragraph_elements(pages)
    result["words"] = word_elements(pages)
    if os.path.basename(path) in PLUMBER_FIXTURES:
        # The tables PDFPlumberLoader must find, by pdfplumber 0.11.11.
        sys.path.insert(0, os.path.join(HERE, "..", "pdftables"))
        import oracle as tables_oracle
        result["plumber_loader"] = tables_oracle.plumber_loader(path)
    return result


def write_goldens():
    assert pdfminer.__version__ == "20260107", "run with the test venv's python"
    out_dir = os.path.join(HERE, "goldens")
    os.makedirs(out_dir, exist_ok=True)
    for name in FIXTURES:
        data = golden(os.path.join(HERE, name))
        with open(os.path.join(out_dir, name.replace(".pdf", ".json")), "w") as f:
            json.dump(data, f, indent=1, ensure_ascii=False)
            f.write("\n")


KEYS = ("text", "font_size", "font_family", "page_number", "layout_width", "layout_height",
        "coordinates")


def agree(ours, theirs):
    if any(ours.get(k) != theirs.get(k) for k in KEYS):
        return False
    return [list(s) for s in ours["sorted_element_format"]] == theirs["sorted_element_format"]


def matched(ours, theirs):
    """Elements of `theirs` with an agreeing element of `ours` (each used once),
    so one misplaced box does not shift every later comparison."""
    pool = {}
    for el in ours:
        pool.setdefault((el["page_number"], el["text"]), []).append(el)
    hits = 0
    for el in theirs:
        cands = pool.get((el["page_number"], el["text"]), [])
        for j, cand in enumerate(cands):
            if agree(cand, el):
                hits += 1
                del cands[j]
                break
    return hits


def compare(folders):
    from vorn_tessary.loader.pdf import PDFMinerLoader, PDFMinerWordLoader
    files = []
    for folder in folders:
        files += sorted(glob.glob(os.path.join(folder, "**", "*.pdf"), recursive=True))
    totals = {"paragraphs": [0, 0], "words": [0, 0]}
    failures = 0
    for path in files:
        try:
            pages = list(extract_pages(path))
        except PSException as e:
            print(f"{path}: pdfminer cannot read it ({type(e).__name__})")
            continue
        except Exception as e:  # pdfminer's own failures: an assertion, a recursion
            print(f"{path}: pdfminer fails on it ({type(e).__name__}: {e})")
            continue
        line = [path]
        for kind, rules, loader in (("paragraphs", paragraph_elements, PDFMinerLoader),
                                    ("words", word_elements, PDFMinerWordLoader)):
            theirs = rules(pages)
            try:
                ours = [dict(e["metadata"], text=e["text"]) for e in loader().load(path)]
            except Exception as e:
                print(f"{path}: {loader.__name__} fails ({type(e).__name__}: {e})")
                failures += 1
                ours = []
            hits = matched(ours, theirs)
            totals[kind][0] += hits
            totals[kind][1] += max(len(theirs), len(ours))
            line.append(f"{kind} {hits}/{max(len(theirs), len(ours))}")
        print("  ".join(line))
    for kind, (hits, total) in totals.items():
        share = 100.0 * hits / total if total else 100.0
        print(f"{kind}: {hits}/{total} agree ({share:.2f}%)")
    print(f"files pdfminer reads that a loader fails on: {failures}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["goldens"]:
        write_goldens()
    elif sys.argv[1:2] == ["compare"] and sys.argv[2:]:
        compare(sys.argv[2:])
    else:
        sys.exit(__doc__)
