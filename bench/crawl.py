#!/usr/bin/env python3
"""Crawls of loopback pages: ours against Scrapy 2.13 (pinned in the test
environment, scripts/test-venv) running the same spider (the same settings table, the same content-type
test), as a user of the library would otherwise run it: one process per
crawl, its reactor thread. Two workloads over 1,000 start URLs: the crawl
runner (WebScraperExecutor and its default page spider), and
HTMLDownloader.download_from_multiple_urls, which also writes a page JSON
record per page (the peer writes the same records with Python's json).

Both sides run in child processes of this script, so that each one's peak
RSS is its own (the peer is imported in its children only: a parent that
has imported it makes every child it starts larger); the site is served by
four processes of a small asyncio server on other cores. The pages each
side keeps are checked equal first, then the sides alternate round by round:

- one core: each side's crawl pinned to one core (taskset), timed inside
  the child from the start of the crawl to its end (imports excluded);
- all cores: four crawls at once, ours from four threads of one process,
  Scrapy as four processes; timed from the start of the children to the
  end of the last one (start-up included on both sides).

A third workload follows links: the link-following spider from one start
page over the site's 1,000 interlinked pages, every link of every page
extracted (LinkExtractor, canonicalised) on both sides.

    PYTHONPATH=build/python /usr/bin/python3 bench/crawl.py [--pages N] [--rounds N] [--only follow]
"""
import argparse
import contextlib
import json
import os
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from paired import report  # noqa: E402

SERVER = r'''
import asyncio, gzip, socket, sys
port = int(sys.argv[1])
def page(n):
    links = "".join('<li><a href="/p/%d">page %d</a></li>' % ((n * 7 + k) % 1000, k) for k in range(20))
    return ("<!DOCTYPE html><html><head><title>Page %d</title></head><body><h1>Page %d</h1>"
            "<p>%s</p><ul>%s</ul></body></html>" % (n, n, "lorem ipsum " * 60, links)).encode()
def sitemap(first, count):
    # /sitemap-<first>-<count>.xml.gz lists pages first .. first + count - 1.
    urls = "".join("<url><loc>http://127.0.0.1:%d/p/%d</loc></url>" % (port, n) for n in range(first, first + count))
    return gzip.compress(('<?xml version="1.0" encoding="UTF-8"?>'
                          '<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">%s</urlset>' % urls).encode())
SITEMAPS = {}
def answer(path):
    name = path.decode()
    if name.startswith("/p/") and name[3:].isdigit() and int(name[3:]) < 10 ** 6:
        return b"text/html; charset=utf-8", page(int(name[3:]))
    if name.startswith("/sitemap-") and name.endswith(".xml.gz"):
        if path not in SITEMAPS:
            first, count = name[len("/sitemap-"):-len(".xml.gz")].split("-")
            SITEMAPS[path] = sitemap(int(first), int(count))
        return b"application/x-gzip", SITEMAPS[path]
    return None
async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            found = answer(head.split(b" ", 2)[1])
            if found is None:
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            else:
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (found[0], len(found[1]), found[1]))
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()
async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", choices=["follow", "start-urls", "records"], help="one workload of the three")
    options = parser.parse_args()
    run = lambda name: options.only in (None, name)  # noqa: E731
    with loopback_site() as site:
        if run("follow"):
            # The site's 1,000 pages link to one another: all but the start
            # page are reached and kept.
            compare("CrawlBaseSpider following every link from one start page:", FOLLOW, FOLLOW_PEER,
                    site, options.pages, options.rounds, kept=999)
        if run("start-urls"):
            compare(f"WebScraperExecutor, {options.pages} start URLs:", OURS, PEER, site, options.pages,
                    options.rounds)
        if run("records"):
            compare(f"HTMLDownloader.download_from_multiple_urls, {options.pages} start URLs, page records "
                    "written:", FRONT, FRONT_PEER, site, options.pages, options.rounds)


if __name__ == "__main__":
    main()
