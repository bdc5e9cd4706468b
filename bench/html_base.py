"""The HTML layer and page-head reading against parsel 1.7 (python3-parsel
over lxml and the same libxml2): a 2 MB page with its head parsed and its
page metadata built, from Python, the boundary included.

    PYTHONPATH=build/python /usr/bin/python3 bench/html_base.py

One core: ours in one thread against parsel in the same process, pinned.
All cores: 200 pages from as many caller threads (ours: the parse runs
without the GIL) against a pool of one parsel process per core.
"""
import concurrent.futures
import multiprocessing
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

parsel = require("parsel", "1.7")

from vorn_tessary.loader.html.utils.html_utils import HtmlResponse, extract_html_head  # noqa: E402

URL = "https://example.com/articles/news/news_id"


def make_page(size=2 << 20):
    head = ['<meta charset="utf-8">'] + [
        f'<meta name="key{i}" content="value {i} &amp; more">' for i in range(40)] + [
        '<meta property="og:title" content="Open Graph">', "<title>  A page title  </title>"]
    body, n = [], 0
    while sum(map(len, body)) < size:
        body.append(f'<div class="c{n % 7}"><h2>Section {n}</h2><p>Paragraph {n} with '
                    f'<b>bold</b>, <a href="/x/{n}">a link</a> and caf\u00e9 text.</p>'
                    f"<table><tr><th>a</th><th>b</th></tr><tr><td>{n}</td><td>{n * 2}</td></tr>"
                    "</table></div>\n")
        n += 1
    return ("<!DOCTYPE html><html><head>" + "".join(head) + "</head><body>" + "".join(body) +
            "</body></html>")


def ours(text):
    metadata = extract_html_head(HtmlResponse(URL, body=text), None).model_dump()
    metadata.pop("loaded_datetime")
    return metadata


def peer(text):
    sel = parsel.Selector(text=text)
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
    metadata["source_type"] = "html"
    metadata["source"] = URL
    title = sel.css("title::text").get()
    if title:
        metadata["title"] = title.strip()
    return metadata


def main():
    page = make_page()
    assert sorted(ours(page).items()) == sorted(peer(page).items()), "answers differ"
    print(f"page of {len(page.encode()) / 1e6:.1f} MB; answers equal")
    with one_core():
        ratios = paired_ratios(lambda: ours(page), lambda: peer(page), rounds=7)
    print(report("one core: ours 1 thread vs parsel 1 process (same process, pinned)", ratios))

    cores = len(os.sched_getaffinity(0))
    pages = [page] * 200
    with concurrent.futures.ThreadPoolExecutor(cores) as threads, \
            multiprocessing.Pool(cores) as processes:
        list(threads.map(ours, pages[:cores]))
        processes.map(peer, pages[:cores])
        ratios = paired_ratios(lambda: list(threads.map(ours, pages)),
                               lambda: processes.map(peer, pages, chunksize=1), rounds=5)
    print(report(f"all cores: ours {cores} caller threads vs parsel {cores} processes, "
                 "200 pages", ratios))


if __name__ == "__main__":
    main()
