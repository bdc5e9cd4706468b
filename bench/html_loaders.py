#!/usr/bin/python3
"""Web pages through both HTML roads, ours against BeautifulSoup over lxml.

- Flat road: HTMLFlatLoader then HTMLFlatParser, from an HTML string.
- Nested road: HTMLNestedLoader then HTMLNestedParser.
- Peer: Debian's python3-bs4 with the lxml parser (python3-lxml), extracting
  the same text blocks a user would write by hand: for the flat road one
  block per paragraph, heading and list (list items as "- " lines), and the
  cell grid of a table; for the nested road every text run of the body.
  No Python tool does this exact work, so the ratio is indicative.
- Floor: lxml's bare parse of the same page (lxml.html.fromstring).

Pages, made here: a 2 MB article (headings, paragraphs with inline
formatting, lists) and a 5,000-row table. The answers are checked equal
before anything is timed. The sides alternate round by round and the
paired ratios (peer time / our time) are printed as min / median / max.
One core: this process pinned to one CPU, both sides in it, calls made from
Python (the boundary included). All cores: 500 pages of 200 KB, ours from
one caller thread per CPU in this process, the peer from one process per
CPU.

    PYTHONPATH=build/python /usr/bin/python3 bench/html_loaders.py [--rounds 7]
"""
import argparse
import os
import random
import sys
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor

from paired import one_core, paired_ratios, report
from peers import require

bs4 = require("bs4", "4.11")
lxml_html = require("lxml.html")

from vorn_tessary.loader.html.flat import HTMLFlatLoader  # noqa: E402
from vorn_tessary.loader.html.nested import HTMLNestedLoader  # noqa: E402
from vorn_tessary.parser.html import HTMLFlatParser, HTMLNestedParser  # noqa: E402

WORDS = ("harbour ship tide berth crew cargo anchor mooring pilot quay vessel port "
         "dawn dusk north south east west the of and to in a").split()


def sentence(rng, n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


def article(target_bytes, seed=7):
    rng = random.Random(seed)
    parts = ["<html><head><title>Harbour</title><meta name='description' content='bench'></head><body>"]
    size = 0
    while size < target_bytes:
        block = [f"<h2>{sentence(rng, 4)}</h2>"]
        for _ in range(4):
            words = sentence(rng, 30).split()
            words[3] = f"<b>{words[3]}</b>"
            words[9] = f"<em>{words[9]}</em>"
            block.append("<p>" + " ".join(words) + "</p>")
        block.append("<ul>" + "".join(f"<li>{sentence(rng, 6)}</li>" for _ in range(5)) + "</ul>")
        text = "\n".join(block)
        parts.append(text)
        size += len(text)
    parts.append("</body></html>")
    return "\n".join(parts)


def table_page(rows, seed=9):
    rng = random.Random(seed)
    body = "".join(f"<tr><td>{i}</td><td>{rng.choice(WORDS)}</td><td>{rng.randint(1, 999)}</td></tr>"
                   for i in range(rows))
    return ("<html><head><title>Table</title></head><body><table><thead><tr><th>Row</th><th>Word</th>"
            f"<th>Count</th></tr></thead><tbody>{body}</tbody></table></body></html>")


def words(text):
    return " ".join(text.split())


# Ours.
FLAT_LOADER, FLAT_PARSER = HTMLFlatLoader(), HTMLFlatParser()
NESTED_LOADER, NESTED_PARSER = HTMLNestedLoader(), HTMLNestedParser()


def ours_flat(html):
    return FLAT_PARSER.parse(FLAT_LOADER.load(html))


def ours_nested(html):
    return NESTED_PARSER.parse(NESTED_LOADER.load(html))


def flat_blocks(elements):
    """Text blocks of the flat road: each element's text; a table's grid."""
    out = []
    for e in elements:
        if e["structure"] == "title":
            continue
        out.append(e["metadata"]["raw_table"] if e["structure"] == "table" else e["text"])
    return out


def nested_blocks(elements):
    """Text runs of the nested road: list markers and the title left out, a
    table's rows split back into cells."""
    out = []
    for e in elements:
        md, text = e["metadata"], e["text"]
        if e["structure"] == "title":
            continue
        if e["structure"] == "table":
            lines = [line for line in text.splitlines() if not line.startswith("|-")]
            out.append([[c.strip() for c in line.strip("|").split("|")] for line in lines])
            continue
        if md.get("is_list_first_item") and md.get("list_type"):
            text = text.split(" ", 1)[1]
        out.append(text)
    return out


# The peer: BeautifulSoup over lxml, the same blocks by hand.
def peer_grid(table):
    return [[words(c.get_text(" ", strip=True)) for c in tr.find_all(["td", "th"])]
            for tr in table.find_all("tr")]


def peer_flat(html):
    soup = bs4.BeautifulSoup(html, "lxml")
    out = []
    for el in soup.body.find_all(["h1", "h2", "h3", "p", "ul", "table"], recursive=False):
        if el.name == "ul":
            out.append("\n".join("- " + words(li.get_text(" ", strip=True)) for li in el.find_all("li")))
        elif el.name == "table":
            out.append(peer_grid(el))
        else:
            out.append(words(el.get_text(" ", strip=True)))
    return out


def peer_nested(html):
    soup = bs4.BeautifulSoup(html, "lxml")
    out = []
    for el in soup.body.find_all(["h1", "h2", "h3", "p", "ul", "table"], recursive=False):
        if el.name == "table":
            out.append(peer_grid(el))
        else:
            out.extend(words(s) for s in el.find_all(string=True) if words(s))
    return out


def lxml_floor(html):
    return lxml_html.fromstring(html)


def pages_from_threads(fn, pages, workers):
    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(fn, pages))


def pages_from_processes(pool, fn, pages):
    return list(pool.map(fn, pages, chunksize=8))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    pages = {"2 MB article": article(2_000_000), "5,000-row table": table_page(5000)}
    roads = {"flat": (ours_flat, flat_blocks, peer_flat), "nested": (ours_nested, nested_blocks, peer_nested)}
    for name, html in pages.items():
        for road, (ours, blocks, peer) in roads.items():
            a, b = blocks(ours(html)), peer(html)
            if a != b:
                first = next(i for i, (x, y) in enumerate(zip(a + [None], b + [None])) if x != y)
                sys.exit(f"{name}, {road} road: answers differ at block {first}: {a[first:first + 1]!r} "
                         f"vs {b[first:first + 1]!r} ({len(a)} vs {len(b)} blocks)")
    print(f"HTML roads ({len(pages)} pages, answers equal); ours: one thread per call; peer: "
          f"bs4 {bs4.__version__} + lxml in this process; floor: lxml.html.fromstring")
    with one_core():
        for name, html in pages.items():
            for road, (ours, _, peer) in roads.items():
                r = paired_ratios(lambda: ours(html), lambda: peer(html), args.rounds)
                print(report(f"{name}, {road} road vs BeautifulSoup, one core", r))
                r = paired_ratios(lambda: ours(html), lambda: lxml_floor(html), args.rounds)
                print(report(f"{name}, {road} road vs lxml's bare parse (floor), one core", r))
    cpus = len(os.sched_getaffinity(0))
    many = [article(200_000, seed=s) for s in range(8)] * 63
    many = many[:500]
    with ProcessPoolExecutor(cpus) as procs:
        for road, (ours, _, peer) in roads.items():
            pages_from_processes(procs, peer, many[:cpus * 2])  # warm the workers
            r = paired_ratios(lambda: pages_from_threads(ours, many, cpus),
                              lambda: pages_from_processes(procs, peer, many), max(3, args.rounds // 2))
            print(report(f"500 pages of 200 KB, {road} road: {cpus} caller threads (ours) vs "
                         f"{cpus} processes (BeautifulSoup)", r))


if __name__ == "__main__":
    main()
