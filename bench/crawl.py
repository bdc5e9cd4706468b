#!/usr/bin/env python3
"""Crawl of 1,000 loopback pages: our WebScraperExecutor with its default page
spider against Debian's python3-scrapy 2.8.0 running the same spider (the
same settings table, the same content-type test), as a user of the library
would otherwise run it: one process per crawl, its reactor thread.

Both sides run in child processes of this script, so that each one's peak
RSS is its own (the peer is imported in its children only: a parent that
has imported it makes every child it starts larger); the site is served by four processes of a small asyncio
server on other cores. The pages each side keeps are checked equal first,
then the sides alternate round by round:

- one core: each side's crawl pinned to one core (taskset), timed inside
  the child from the start of the crawl to its end (imports excluded);
- all cores: four crawls at once, ours from four threads of one process,
  Scrapy as four processes; timed from the start of the children to the
  end of the last one (start-up included on both sides).

    PYTHONPATH=build/python /usr/bin/python3 bench/crawl.py [--pages N] [--rounds N]
"""
import argparse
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
import asyncio, socket, sys
port = int(sys.argv[1])
def page(n):
    links = "".join('<li><a href="/p/%d">page %d</a></li>' % ((n * 7 + k) % 1000, k) for k in range(20))
    return ("<!DOCTYPE html><html><head><title>Page %d</title></head><body><h1>Page %d</h1>"
            "<p>%s</p><ul>%s</ul></body></html>" % (n, n, "lorem ipsum " * 60, links)).encode()
PAGES = {("/p/%d" % n).encode(): page(n) for n in range(100000)}
async def serve(reader, writer):
    try:
        while True:
            head = await reader.readuntil(b"\r\n\r\n")
            path = head.split(b" ", 2)[1]
            body = PAGES.get(path)
            if body is None:
                writer.write(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")
            else:
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                             b"Content-Length: %d\r\n\r\n%s" % (len(body), body))
            await writer.drain()
    except (asyncio.IncompleteReadError, ConnectionError):
        pass
    finally:
        writer.close()
async def main():
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("127.0.0.1", port))
    server = await asyncio.start_server(serve, sock=sock, backlog=1024)
    print("ready", flush=True)
    await server.serve_forever()
asyncio.run(main())
'''

OURS = r'''
import hashlib, json, resource, sys, threading, time
from vorn_tessary.downloader.html.scraper import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url
site, pages, crawls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
set_connectivity_probe_url(site + "/p/0")
results = [None] * crawls
def crawl(i):
    urls = ["%s/p/%d" % (site, i * pages + n) for n in range(pages)]
    results[i] = WebScraperExecutor(urls).get_url_content_pairs()
start = time.perf_counter()
if crawls == 1:
    crawl(0)  # on the calling thread, as a caller runs one download
else:
    threads = [threading.Thread(target=crawl, args=(i,)) for i in range(crawls)]
    for t in threads: t.start()
    for t in threads: t.join()
elapsed = time.perf_counter() - start
digest = hashlib.sha256()
for url, body in sorted(results[0]):
    digest.update(url.encode() + b"\0" + body)
print(json.dumps({"time": elapsed, "rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                  "pages": sum(len(r) for r in results), "digest": digest.hexdigest(),
                  "threads": crawls}))
'''

PEER = r'''
import hashlib, json, resource, sys, time
sys.path.insert(0, sys.argv[4])
from peers import require
scrapy = require("scrapy", "2.8")
from scrapy.crawler import CrawlerProcess
site, pages, index = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
items = {}
class ScrapeSpider(scrapy.Spider):
    name = "scrape_spider"
    custom_settings = {"LOG_LEVEL": "INFO",
                       "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
                       "CONCURRENT_REQUESTS": 100, "DNS_TIMEOUT": 180, "RETRY_TIMES": 2,
                       "FEED_EXPORT_ENCODING": "utf-8", "FILE_DIRECTORY_NAME": "files"}
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.start_urls = kwargs.get("start_urls", [])
    def parse(self, response, **kwargs):
        kind = response.headers.get("Content-Type", b"").decode("utf-8")
        body = response.body if "text/html" in kind else b""
        if body:
            items[response.url] = body
urls = ["%s/p/%d" % (site, index * pages + n) for n in range(pages)]
start = time.perf_counter()
process = CrawlerProcess()
process.crawl(ScrapeSpider, start_urls=urls)
process.start(stop_after_crawl=True)
elapsed = time.perf_counter() - start
digest = hashlib.sha256()
for url, body in sorted(items.items()):
    digest.update(url.encode() + b"\0" + body)
print(json.dumps({"time": elapsed, "rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                  "pages": len(items), "digest": digest.hexdigest(), "threads": 1,
                  "version": scrapy.__version__}))
'''


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pinned(core, argv):
    return ["taskset", "-c", str(core)] + argv if core is not None else argv


def run_child(code, args, core=None):
    out = subprocess.run(pinned(core, [sys.executable, "-c", code] + [str(a) for a in args]),
                         check=True, capture_output=True, text=True, env=os.environ)
    return json.loads(out.stdout.strip().splitlines()[-1])


def run_children(code, args_list):
    start = time.perf_counter()
    procs = [subprocess.Popen([sys.executable, "-c", code] + [str(a) for a in args], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True) for args in args_list]
    outs = [json.loads(p.communicate()[0].strip().splitlines()[-1]) for p in procs]
    if any(p.returncode for p in procs):
        sys.exit("a crawl child failed")
    return time.perf_counter() - start, outs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    cores = sorted(os.sched_getaffinity(0))
    server_cores = ",".join(str(c) for c in cores[:4])
    crawl_core = cores[-1]
    port = free_port()
    servers = [subprocess.Popen(["taskset", "-c", server_cores, sys.executable, "-c", SERVER, str(port)],
                                stdout=subprocess.PIPE, text=True) for _ in range(4)]
    try:
        for s in servers:
            s.stdout.readline()
        site = f"http://127.0.0.1:{port}"
        pages = options.pages

        ours = run_child(OURS, [site, pages, 1])
        peer = run_child(PEER, [site, pages, 0, HERE])
        assert ours["pages"] == peer["pages"] == pages, (ours, peer)
        assert ours["digest"] == peer["digest"], "the two sides kept different pages"
        print(f"peer: scrapy {peer['version']} (Debian python3-scrapy)")
        print(f"checked: both sides keep the same {pages} pages")

        ratios, ours_rate, peer_rate, ours_rss, peer_rss = [], [], [], [], []
        for r in range(options.rounds):
            order = [(OURS, [site, pages, 1]), (PEER, [site, pages, 0, HERE])]
            if r % 2:
                order.reverse()
            got = {}
            for code, args in order:
                got[code] = run_child(code, args, crawl_core)
            ratios.append(got[PEER]["time"] / got[OURS]["time"])
            ours_rate.append(pages / got[OURS]["time"])
            peer_rate.append(pages / got[PEER]["time"])
            ours_rss.append(got[OURS]["rss_kb"])
            peer_rss.append(got[PEER]["rss_kb"])
        print(f"one core (core {crawl_core}; site on cores {server_cores}):")
        print(f"  ours: 1 thread, {statistics.median(ours_rate):.0f} pages/s median, "
              f"peak RSS {max(ours_rss) / 1024:.0f} MiB")
        print(f"  scrapy: 1 process (its reactor thread), {statistics.median(peer_rate):.0f} pages/s median, "
              f"peak RSS {max(peer_rss) / 1024:.0f} MiB")
        print(report("pages/s, ours vs scrapy", ratios))
        print(f"  peak RSS, scrapy / ours: x{max(peer_rss) / max(ours_rss):.2f}")

        ratios = []
        for r in range(options.rounds):
            sides = ["ours", "peer"] if r % 2 == 0 else ["peer", "ours"]
            times = {}
            for side in sides:
                if side == "ours":
                    times[side], _ = run_children(OURS, [[site, pages, 4]])
                else:
                    times[side], _ = run_children(PEER, [[site, pages, i, HERE] for i in range(4)])
            ratios.append(times["peer"] / times["ours"])
        print(f"all cores, four crawls of {pages} pages (start-up included):")
        print("  ours: 4 caller threads in 1 process; scrapy: 4 processes, one reactor thread each")
        print(report("wall time, ours vs scrapy", ratios))
    finally:
        for s in servers:
            s.terminate()
            s.wait()


if __name__ == "__main__":
    main()
