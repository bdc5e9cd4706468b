#!/usr/bin/python3
"""The PDF structure and table caption rules in plain Python, over element
dictionaries: the benchmark's peer (bench/parsers.py) and the second
opinion behind the header and footer goldens (make_goldens.py).

Same rules as the native parsers, including where they depart from a naive
reading: the footer test takes each element's own page height and skips
elements without one, neighbouring line positions are compared directly,
and an upper caption of only marks is taken whole.
"""
import copy
import math
import re

UNCATEGORIZED, PARAGRAPH, TITLE, TABLE = "uncategorized", "paragraph", "title", "table"
HEADING = ["heading"] + [f"heading {i}" for i in range(1, 7)]
HEADER_BAND, FOOTER_BAND, FOOTNOTE_RATIO = 100, 75, 0.75
ROLES = {"title": TITLE, "sectionHeading": "heading 1", "footnote": "footnote",
         "pageHeader": "header", "pageFooter": "footer", "pageNumber": "footer"}


def style(md):
    return (md.get("font_family", ""), md.get("font_size", 0))


def non_finite(s):
    """A NaN or infinite font size takes no part in the style statistics."""
    return isinstance(s[1], float) and not math.isfinite(s[1])


def parse_pdf(elements, tolerance=0):
    els = [{"text": e["text"], "structure": e.get("structure", UNCATEGORIZED),
            "metadata": dict(e["metadata"])} for e in elements]
    for e in els:
        md = e["metadata"]
        if e["structure"] == UNCATEGORIZED and md.get("font_family") is None \
                and md.get("font_size") is None:
            e["structure"] = PARAGRAPH
    yfreq, run, page = {}, [], 0
    for e in els:
        c = e["metadata"].get("coordinates")
        if not c:
            continue
        p = e["metadata"].get("page_number", -1)
        if p != page:
            for pair in run:
                yfreq[pair] = yfreq.get(pair, 0) + 1
            run, page = [], p
        if (c[2], c[3]) not in run:
            run.append((c[2], c[3]))
    for pair in run:
        yfreq[pair] = yfreq.get(pair, 0) + 1
    freq = {}
    for e in els:
        if e["structure"] == UNCATEGORIZED:
            s = style(e["metadata"])
            if not non_finite(s):
                freq[s] = freq.get(s, 0) + len(e["text"])
    if freq:
        header_footer(els, yfreq, tolerance)
        body = sorted(freq.items(), key=lambda kv: -kv[1])[0][0]
        footnotes(els, body)
        categories, level = {}, 0
        for e in els:
            if e["structure"] != UNCATEGORIZED:
                continue
            s = style(e["metadata"])
            if s in categories or non_finite(s):
                continue
            candidate = s[1] > body[1] or ("Bold" in s[0] and s[1] >= body[1] - 2)
            if candidate and level <= 6:
                categories[s] = TITLE if level == 0 else HEADING[level]
                level += 1
            else:
                categories[s] = PARAGRAPH
        for e in els:
            if e["structure"] == UNCATEGORIZED:
                e["structure"] = categories.get(style(e["metadata"]), PARAGRAPH)
    for e in els:
        role = e["metadata"].get("role")
        if role in ROLES:
            e["structure"] = ROLES[role]
    return els


def header_footer(els, yfreq, tolerance):
    pages = [e["metadata"]["page_number"] for e in els
             if e["metadata"].get("page_number") is not None]
    minimum = max(math.ceil((max(pages) if pages else 1) / 2), 2)
    # Sorted by bottom, each position meets only those within the tolerance.
    pairs = sorted(yfreq)
    adjusted = {}
    for i, (b, t) in enumerate(pairs):
        total = yfreq[(b, t)]
        for j in range(i + 1, len(pairs)):
            if pairs[j][0] - b > tolerance:
                break
            if abs(pairs[j][1] - t) <= tolerance:
                total += yfreq[pairs[j]]
        for j in range(i - 1, -1, -1):
            if b - pairs[j][0] > tolerance:
                break
            if abs(pairs[j][1] - t) <= tolerance:
                total += yfreq[pairs[j]]
        adjusted[(b, t)] = total if tolerance > 0 else yfreq[(b, t)]
    for e in els:
        c = e["metadata"].get("coordinates")
        if e["structure"] != UNCATEGORIZED or not c:
            continue
        if adjusted[(c[2], c[3])] < minimum:
            continue
        height = e["metadata"].get("layout_height")
        if c[2] < HEADER_BAND:
            e["structure"] = "header"
        elif height is not None and c[3] > height - FOOTER_BAND:
            e["structure"] = "footer"


def footnotes(els, body):
    def candidate(e):
        md = e["metadata"]
        c = md.get("coordinates")
        if not c:
            return False
        family, size = style(md)
        return "Bold" not in family and size < body[1] and \
            c[3] > md.get("layout_height", 0) * FOOTNOTE_RATIO

    by_page, current, page = {}, [], 1
    for e in els:
        p = e["metadata"].get("page_number", -1)
        if p != page:
            by_page[page], current, page = current, [], p
        if e["structure"] == UNCATEGORIZED:
            if candidate(e):
                e["structure"] = "footnote"
            else:
                current.append(e)
    by_page[page] = current
    for e in els:
        if e["structure"] != "footnote":
            continue
        c = e["metadata"].get("coordinates")
        ok = bool(c) and all(not o["metadata"].get("coordinates")
                             or o["metadata"]["coordinates"][2] <= c[3]
                             for o in by_page.get(e["metadata"].get("page_number", -1), []))
        if not ok:
            e["structure"] = UNCATEGORIZED


CAPTIONED = {TABLE, PARAGRAPH, TITLE, UNCATEGORIZED, *HEADING}


def parse_captions(elements, max_length=400):
    """The default upper pass: a table takes the nearest candidate before it."""
    work = [copy.deepcopy(e) for e in elements if e["text"].strip()]
    cands = [e for e in work if e.get("structure", UNCATEGORIZED) in CAPTIONED]
    for i in range(1, len(cands)):
        if cands[i]["structure"] != TABLE or cands[i - 1]["structure"] == TABLE:
            continue
        caption = cands[i - 1]["text"]
        if len(caption) > max_length:
            pieces = [p for p in re.split(r"[.!?]", caption) if p.strip()]
            caption = caption[caption.rfind(pieces[-1]):] if pieces else caption
        caption = caption.strip()
        cands[i]["text"] = caption + "\n\n" + cands[i]["text"]
        cands[i]["metadata"]["upper_table_caption"] = caption
    return [e for e in work if e["text"].strip()]
