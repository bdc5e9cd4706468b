#!/usr/bin/python3
"""Regulation chunking: ours against plain Python.

Chunks a 1,000-page regulation (the corpus's government regulation, stamped as
the structure parser stamps it, its body repeated with renumbered articles)
with IDRegulationChunker. The peer is what a
user would otherwise write: the same article grouping, text joining, clause
split, citation scan and chunk ids in plain Python with `re`. Both answers are
checked to agree (texts, articles, section types, clauses, citations, ids)
before they are timed. Both sides alternate round by round and the paired
ratios are printed (min, median, max): on one core (this process pinned),
then one document per core in a thread pool (ours releases the GIL) against
a process pool (the peer).

    PYTHONPATH=build/python /usr/bin/python3 bench/id_regulation_chunker.py
"""
import concurrent.futures
import copy
import hashlib
import json
import os
import pathlib
import re
import sys

from paired import one_core, paired_ratios, report
from vorn_tessary.chunker.id_regulation import IDRegulationChunker

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "testdata" / "regulation"
sys.path.insert(0, str(CORPUS))
import stamp  # noqa: E402

PAGES = 1000
STOP = {"explanation", "explanation_article_header", "explanation_amendment_target_article_header",
        "explanation_amendment_item", "explanation_body", "enactment_tail", "annex_header", "annex"}
STRUCTURAL = {"chapter_header", "chapter_title", "part_header", "part_title", "paragraph_header",
              "paragraph_title", "subparagraph_header", "subparagraph_title"}


def document():
    """The stamped regulation with its body repeated up to PAGES pages."""
    elements = stamp.stamped_document("pp_21_2024_arsip_digital")
    tags = [e["metadata"]["regulation_structure"] for e in elements]
    start = tags.index("chapter_header")
    end = tags.index("enactment_tail")
    body = elements[start:end]
    body_pages = body[-1]["metadata"]["page_number"] - body[0]["metadata"]["page_number"] + 1
    out = elements[:start]
    for rep in range(PAGES // body_pages):
        for e in body:
            e = copy.deepcopy(e)
            meta = e["metadata"]
            meta["page_number"] += rep * body_pages
            number = meta["regulation_article_number"]
            if number is not None:
                renumbered = str(int(number) + 10 * rep)
                meta["regulation_article_number"] = renumbered
                if meta["regulation_structure"] == "article_header":
                    e["text"] = f"Pasal {renumbered}"
            out.append(e)
    return out + elements[end:]


# --- the peer: the ordinary-regulation path in plain Python ---------------

CLAUSE_RE = re.compile(r"(?m)^(\(\d+[a-z]?\))\s*")
ARTICLE_CLAUSE_RE = re.compile(r"\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\)", re.I)
ARTICLE_RE = re.compile(r"\bPasal\s+(\d+[A-Z]?)(?![\dA-Z]|\s+ayat\b)", re.I)
CLAUSE_ONLY_RE = re.compile(r"\bayat\s+\((\d+[a-z]?)\)", re.I)
COORDINATED_RE = re.compile(r"(?:dan|,|atau|serta)\s+ayat\s+\((\d+[a-z]?)\)", re.I)
KEYWORD_RE = re.compile(r"\bPasal\b", re.I)
TAX_RE = re.compile(r"\b(?:PPh|Pajak\s+Penghasilan)\s+$", re.I)
CLOSING_RE = re.compile(r"^Agar setiap orang mengetahuinya", re.I)


def peer_groups(elements):
    groups, front, pending, current, number, seen = [], [], [], [], None, False
    for e in elements:
        tag = e["metadata"].get("regulation_structure")
        if tag in STOP:
            break
        if tag in STRUCTURAL:
            if current:
                groups.append((number, current))
                current, number = [], None
            pending.append(e)
        elif tag == "article_header":
            seen = True
            if front:
                groups.append((None, front))
                front = []
            n = e["metadata"]["regulation_article_number"]
            if current and n == number:
                continue
            if current:
                groups.append((number, current))
            number, current, pending = n, pending + [e], []
        elif current:
            current.append(e)
        elif not seen:
            front.append(e)
        else:
            pending.append(e)
    if current:
        groups.append((number, current))
    return groups


def peer_clauses(text):
    parts = CLAUSE_RE.split(text)
    return [(parts[i].strip("()"), parts[i + 1].strip()) for i in range(1, len(parts) - 1, 2)
            if parts[i + 1].strip()]


def peer_citations(text, clauses):
    first = CLAUSE_RE.search(text) if clauses else None
    segments = [(None, text[:first.start()] if first else text)] + list(clauses)
    out = []
    for source, segment in segments:
        seen, spans, hits = set(), [], []
        for m in ARTICLE_CLAUSE_RE.finditer(segment):
            spans.append(m.span())
            if TAX_RE.search(segment[:m.start()]) or m.group(0) in seen:
                continue
            seen.add(m.group(0))
            hits.append((m.start(), (m.group(0), m.group(1), m.group(2), source)))
            start = m.end()
            for c in COORDINATED_RE.finditer(segment, m.end()):
                if KEYWORD_RE.search(segment[start:c.start()]):
                    break
                spans.append(c.span())
                if c.group(0) not in seen:
                    seen.add(c.group(0))
                    hits.append((c.start(), (c.group(0), m.group(1), c.group(1), source)))
                start = c.end()
        for pattern, bare_article in ((ARTICLE_RE, True), (CLAUSE_ONLY_RE, False)):
            for m in pattern.finditer(segment):
                if m.group(0) in seen or any(m.start() < e and m.end() > s for s, e in spans):
                    continue
                if bare_article and TAX_RE.search(segment[:m.start()]):
                    continue
                seen.add(m.group(0))
                if bare_article:
                    spans.append(m.span())
                    hits.append((m.start(), (m.group(0), m.group(1), None, source)))
                else:
                    hits.append((m.start(), (m.group(0), None, m.group(1), source)))
        out += [h for _, h in sorted(hits, key=lambda h: h[0])]
    return out


def peer(elements):
    meta = elements[0]["metadata"]
    file_id = hashlib.sha256("\n".join(e.get("text") or "" for e in elements).encode()).hexdigest()
    kept = [e for e in elements if e["metadata"].get("regulation_structure") != "unknown"]
    out = []
    for number, group in peer_groups(kept):
        text = "\n\n".join(t for t in (e["text"].strip() for e in group) if t)
        section = "front_matter" if number is None else ("closing" if CLOSING_RE.search(text) else "body")
        clauses = peer_clauses(text)
        citations = peer_citations(text, clauses)
        if number is not None and citations and citations[0][1] == number and citations[0][2] is None \
                and any(line.lstrip().startswith(f"Pasal {number}") for line in text.splitlines()):
            citations = citations[1:]
        index = len(out) + 1
        out.append((text, number, section, clauses, citations,
                    f"{file_id}-IDRegulationChunker-{meta['regulation_id']}-{number}-"
                    f"{meta['version_tag']}-{index}"))
    return out


def ours_view(chunks):
    out = []
    for c in chunks:
        m = c["metadata"]
        if m["section_type"] in ("explanation", "annex"):
            continue
        out.append((c["text"], m["article"], m["section_type"],
                    [(x["clause"], x["text"]) for x in m["clauses"]],
                    [(x["raw"], x["article"], x["clause"], x["source_clause"]) for x in m["citations"]],
                    m["chunk_id"]))
    return out


def main():
    elements = document()
    pages = max(e["metadata"].get("page_number") or 0 for e in elements)
    chunker = IDRegulationChunker()
    ours = chunker.chunk(elements)
    assert ours_view(ours) == peer(elements), "the peer and ours disagree"
    n = len(ours)
    print(f"regulation chunking, {pages} pages, {len(elements)} elements, {n} chunks")
    with one_core():
        ratios = paired_ratios(lambda: chunker.chunk(elements), lambda: peer(elements))
    print(report("one core: ours 1 thread vs peer 1 process", ratios))
    cores = len(os.sched_getaffinity(0))
    docs = [elements] * cores
    with concurrent.futures.ThreadPoolExecutor(cores) as threads, \
            concurrent.futures.ProcessPoolExecutor(cores) as procs:
        list(procs.map(peer, docs))  # start the workers before timing
        ratios = paired_ratios(lambda: list(threads.map(chunker.chunk, docs)),
                               lambda: list(procs.map(peer, docs)), rounds=5)
    print(report(f"all cores: ours {cores} threads in 1 process vs peer {cores} processes, "
                 f"one document each", ratios))


if __name__ == "__main__":
    main()
