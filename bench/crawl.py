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
extracted (LinkExtractor, canonicalised) on both sides. A fourth extracts
every link of one 5 MB page (60,000 anchors, 20,715 distinct links kept)
with the canonicalising LinkExtractor, both sides' lists checked
equal first: one core (1 thread against 1 process), and four extractors at
once (4 threads of one process against 4 processes) from a common start.

    PYTHONPATH=build/python /usr/bin/python3 bench/crawl.py [--pages N] [--rounds N] [--reps N]
        [--only follow|page|start-urls|records]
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
def big_page():
    # About 5 MB of HTML, 60,000 anchors over 29,000 targets, each written
    # twice or thrice: relative, root-relative and absolute links, queries
    # in any order, fragments, whitespace around the href, area elements,
    # ignored extensions and mail links.
    forms = ['<a href="/d/{k}/page.html">item {k}</a>', '<a href=" rel/{k}?b=2&amp;a={k} ">rel</a>',
             '<a href="http://127.0.0.1:%d/abs/{k}#top">abs</a>' % port, '<a href="/q/{k}?z=1&y=2">query</a>',
             '<a href="/img/{k}.jpg">img</a>', '<area href="/map/{k}">', '<a href="mailto:u{k}@x.test">mail</a>']
    filler = "lorem ipsum dolor sit amet, consect"
    parts = ["<!DOCTYPE html><html><head><title>Big</title></head><body>"]
    for n in range(60000):
        k = n % 29000
        parts.append("<p>%s %s %d</p>" % (forms[k % len(forms)].format(k=k), filler, n))
    parts.append("</body></html>")
    return "".join(parts).encode()
BIG = []
def answer(path):
    name = path.decode()
    if name == "/big":
        if not BIG:
            BIG.append(big_page())
        return b"text/html; charset=utf-8", BIG[0]
    if name.startswith("/p/") and name[3:].isdigit() and int(name[3:]) < 10 ** 6:
        return b"text/html; charset=utf-8", page(int(name[3:]))
    if name.startswith("/s/"):
        # /s/<first>/<count>/<parts>/robots.txt names index.xml beside it,
        # a sitemap index of <parts> gzip URL sets that list pages first ..
        # first + count - 1.
        _, _, first, count, parts, file = name.split("/")
        first, count, parts = int(first), int(count), int(parts)
        here = "http://127.0.0.1:%d/s/%d/%d/%d/" % (port, first, count, parts)
        if file == "robots.txt":
            return b"text/plain", ("User-agent: *\nDisallow:\nSitemap: %sindex.xml\n" % here).encode()
        if file == "index.xml":
            step = count // parts
            entries = "".join("<sitemap><loc>http://127.0.0.1:%d/sitemap-%d-%d.xml.gz</loc></sitemap>"
                              % (port, first + k * step, step) for k in range(parts))
            return b"application/xml", ('<?xml version="1.0" encoding="UTF-8"?><sitemapindex '
                                        'xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">%s</sitemapindex>'
                                        % entries).encode()
        return None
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
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("127.0.0.1", port))
    server = await asyncio.start_server(serve, sock=sock, backlog=1024)
    print("ready", flush=True)
    await server.serve_forever()
asyncio.run(main())
'''

# Each child prints one JSON line: its crawl time, peak RSS, pages kept and
# a digest of (URL, body) over them.
DIGEST = r'''
def report(kept, elapsed, threads, **extra):
    digest = hashlib.sha256()
    for url, body in sorted(kept):
        digest.update(url.encode() + b"\0" + body)
    print(json.dumps(dict({"time": elapsed, "rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
                           "pages": len(kept), "digest": digest.hexdigest(), "threads": threads}, **extra)))
'''

# argv: site, pages, crawls (1 on the calling thread, or that many threads).
OURS_HEAD = r'''
import hashlib, json, os, resource, sys, tempfile, threading, time
from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url
site, pages, crawls = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
set_connectivity_probe_url(site + "/p/0")
results = [None] * crawls
def run_all(crawl):
    start = time.perf_counter()
    if crawls == 1:
        crawl(0)  # on the calling thread, as a caller runs one download
    else:
        threads = [threading.Thread(target=crawl, args=(i,)) for i in range(crawls)]
        for t in threads: t.start()
        for t in threads: t.join()
    return time.perf_counter() - start
''' + DIGEST

OURS = OURS_HEAD + r'''
def crawl(i):
    urls = ["%s/p/%d" % (site, i * pages + n) for n in range(pages)]
    results[i] = WebScraperExecutor(urls).get_url_content_pairs()
elapsed = run_all(crawl)
report(results[0], elapsed, crawls)
'''

# The link-following spider from one start page: every page reached is
# fetched over plain HTTP and reported, and its links, all of them, are
# extracted by the canonicalising LinkExtractor and followed. The class's
# start request asks for the browser (launch and a 5000 ms wait, which the
# peer has no part of); the run's DOWNLOAD_HANDLERS, emptied as a caller may,
# sends it over plain HTTP as Scrapy's own handlers would.
FOLLOW = OURS_HEAD + r'''
from vorn_tessary.downloader.html.scraper.scraper.spiders import CrawlBaseSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider import LinkExtractor, Rule
class FollowSpider(CrawlBaseSpider):
    rules = (Rule(LinkExtractor(canonicalize=True), callback="parse_web"),)
def crawl(i):
    results[i] = WebScraperExecutor([site + "/p/0"], spider_type=FollowSpider,
                                    custom_settings={"DOWNLOAD_HANDLERS": {}}).get_url_content_pairs()
elapsed = run_all(crawl)
report(results[0], elapsed, crawls)
'''

# The records are read back (outside the timing) for the digest.
FRONT = OURS_HEAD + r'''
from vorn_tessary.downloader.html import HTMLDownloader
out = tempfile.mkdtemp()
def crawl(i):
    urls = ["%s/p/%d" % (site, i * pages + n) for n in range(pages)]
    results[i] = HTMLDownloader().download_from_multiple_urls(urls, os.path.join(out, str(i)))
elapsed = run_all(crawl)
kept = []
for path in results[0]:
    record = json.load(open(path))
    kept.append((record["element_metadata"]["source"], record["content"].encode()))
report(kept, elapsed, crawls)
'''

# argv: site, pages, index (of this crawl among four), the bench folder.
PEER_HEAD = r'''
import datetime, hashlib, json, os, re, resource, sys, tempfile, time, uuid
sys.path.insert(0, sys.argv[4])
from peers import require
scrapy = require("scrapy", "2.13", venv_first=True)
from scrapy.crawler import CrawlerProcess
site, pages, index = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
items = {}
SETTINGS = {"LOG_LEVEL": "INFO", "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
            "CONCURRENT_REQUESTS": 100, "DNS_TIMEOUT": 180, "RETRY_TIMES": 2, "FEED_EXPORT_ENCODING": "utf-8"}
def keep(response):
    kind = response.headers.get("Content-Type", b"").decode("utf-8")
    body = response.body if "text/html" in kind else b""
    if body:
        items[response.url] = body
def run(spider, **kwargs):
    start = time.perf_counter()
    process = CrawlerProcess()
    process.crawl(spider, **kwargs)
    process.start(stop_after_crawl=True)
    return time.perf_counter() - start
''' + DIGEST

PEER_SPIDER = PEER_HEAD + r'''
class ScrapeSpider(scrapy.Spider):
    name = "scrape_spider"
    custom_settings = dict(SETTINGS, FILE_DIRECTORY_NAME="files")
    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.start_urls = kwargs.get("start_urls", [])
    def parse(self, response, **kwargs):
        keep(response)
urls = ["%s/p/%d" % (site, index * pages + n) for n in range(pages)]
'''

PEER = PEER_SPIDER + r'''
report(items.items(), run(ScrapeSpider, start_urls=urls), 1, version=scrapy.__version__)
'''

# Scrapy's CrawlSpider with the same rule: the start page's links through a
# canonicalising LinkExtractor, each page reported and its links followed.
FOLLOW_PEER = PEER_HEAD + r'''
from scrapy.linkextractors import LinkExtractor
from scrapy.spiders import CrawlSpider, Rule
class CrawlBaseSpider(CrawlSpider):
    name = "crawl_spider"
    custom_settings = dict(SETTINGS, FILE_DIRECTORY_NAME="files")
    rules = (Rule(LinkExtractor(canonicalize=True), callback="parse_web"),)
    async def start(self):
        # As ours: the start page is not exempted from the duplicate filter.
        for url in self.start_urls:
            yield scrapy.Request(url)
    # A list, not a generator: Scrapy reads a generator callback's source,
    # which a script run with -c does not have.
    def parse_web(self, response):
        keep(response)
        return [response.follow(link, callback=self.parse_web)
                for link in LinkExtractor(canonicalize=True).extract_links(response)]
report(items.items(), run(CrawlBaseSpider, start_urls=[site + "/p/0"]), 1, version=scrapy.__version__)
'''

# The page records as the downloader's Python writes them: one JSON file a
# page, named after its URL.
FRONT_PEER = PEER_SPIDER + r'''
out = tempfile.mkdtemp()
def save(url, body):
    record = {"element_metadata": {"source": url, "source_type": "html",
                                   "loaded_datetime": datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")},
              "content": body.decode("utf-8", errors="ignore")}
    name = re.sub(r"[^A-Za-z0-9._=-]", "_", url)[:200] + "_" + uuid.uuid4().hex[:8] + ".json"
    with open(os.path.join(out, name), "w") as f:
        json.dump(record, f, indent=4)
start = time.perf_counter()
run(ScrapeSpider, start_urls=urls)
for url, body in items.items():
    save(url, body)
elapsed = time.perf_counter() - start
kept = [(url, body.decode("utf-8", errors="ignore").encode()) for url, body in items.items()]
report(kept, elapsed, 1, version=scrapy.__version__)
'''


# The 5 MB page: every link extracted by the canonicalising LinkExtractor,
# `reps` times on each of `crawls` threads (ours) or in this process (the
# peer, one of several), starting at the wall-clock time `start_at` so that
# concurrent sides start together once imported and fetched; each child
# reports the time to its last extraction, the links found and their
# digest. argv: site, reps, crawls or index, start_at[, the bench folder].
PAGE_DIGEST = r'''
def report_links(links, elapsed, **extra):
    print(json.dumps(dict({"time": elapsed, "end": time.time(), "links": len(links),
                           "digest": hashlib.sha256("\\n".join(links).encode()).hexdigest()}, **extra)))
def wait_for(start_at):
    # 0: no common start (a lone child).
    if not start_at:
        return
    if time.time() > start_at:
        sys.exit("the child was not ready at its start time")
    time.sleep(start_at - time.time())
'''

PAGE = OURS_HEAD + PAGE_DIGEST + r'''
from vorn_tessary.downloader.html.scraper.scraper.spiders import ScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider import LinkExtractor
seen = {}
class Keep(ScrapeSpider):
    def parse(self, response):
        seen["response"] = response
WebScraperExecutor([site + "/big"], spider_type=Keep).get_url_content_pairs()
response, extractor = seen["response"], LinkExtractor(canonicalize=True)
links = extractor.extract_links(response) if not float(sys.argv[4]) else []
def extract(i):
    for _ in range(pages):
        extractor.extract_links(response)
wait_for(float(sys.argv[4]))
report_links(links, run_all(extract), threads=crawls)
'''

PAGE_PEER = PEER_HEAD + PAGE_DIGEST + r'''
import urllib.request
from scrapy.http import HtmlResponse
from scrapy.linkextractors import LinkExtractor
with urllib.request.urlopen(site + "/big") as r:
    body, kind = r.read(), r.headers["Content-Type"]
def extract():
    # A new response each time: a response keeps its parsed page.
    response = HtmlResponse(site + "/big", body=body, headers={"Content-Type": kind})
    return [link.url for link in LinkExtractor(canonicalize=True).extract_links(response)]
links = extract() if not float(sys.argv[5]) else []
wait_for(float(sys.argv[5]))
start = time.perf_counter()
for _ in range(pages):
    extract()
report_links(links, time.perf_counter() - start, version=scrapy.__version__)
'''


def compare_page(site, reps, rounds):
    """The 5 MB page's links: both sides' lists checked equal, then paired
    rounds on one core and four extractors at once on all cores."""
    cores = sorted(os.sched_getaffinity(0))
    crawl_core = cores[-1]
    ahead = 15.0  # seconds for the children to import and fetch the page before their common start

    def ours(threads, core=None):
        return run_child(PAGE, [site, reps, threads, 0], core)

    def peer(index, core=None):
        return run_child(PAGE_PEER, [site, reps, index, HERE, 0], core)

    a, b = ours(1), peer(0)
    assert a["links"] == b["links"] and a["digest"] == b["digest"], (a, b)
    print(f"LinkExtractor(canonicalize=True) on one page of 5 MB, {reps} extractions a side a round:")
    print(f"  peer: scrapy {b['version']} (the test environment); a new HtmlResponse each extraction")
    print(f"  checked: both sides extract the same {a['links']} links, in the same order")
    ratios = []
    for r in range(rounds):
        if r % 2 == 0:
            o, p = ours(1, crawl_core), peer(0, crawl_core)
        else:
            p, o = peer(0, crawl_core), ours(1, crawl_core)
        ratios.append(p["time"] / o["time"])
    print(f"  one core (core {crawl_core}): ours 1 thread, scrapy 1 process")
    print("  " + report("extractions/s, ours 1 thread vs scrapy 1 process", ratios))
    ratios = []
    for r in range(rounds):
        sides = ["ours", "peer"] if r % 2 == 0 else ["peer", "ours"]
        times = {}
        for side in sides:
            start_at = time.time() + ahead
            if side == "ours":
                args = [[PAGE, site, reps, 4, start_at]]
            else:
                args = [[PAGE_PEER, site, reps, i, HERE, start_at] for i in range(4)]
            procs = [subprocess.Popen([sys.executable, "-c", code] + [str(x) for x in rest], stdout=subprocess.PIPE,
                                      text=True) for code, *rest in args]
            outs = [json.loads(p.communicate()[0].strip().splitlines()[-1]) for p in procs]
            if any(p.returncode for p in procs):
                sys.exit("a page child failed")
            times[side] = max(o["end"] for o in outs) - start_at
        ratios.append(times["peer"] / times["ours"])
    print("  all cores, four extractors at once: ours 4 threads in 1 process; scrapy 4 processes")
    print("  " + report("wall time from the common start, ours 4 threads vs scrapy 4 processes", ratios))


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


def compare(label, ours_code, peer_code, site, pages, rounds, ours_threads="1 thread", kept=None):
    """Checks that both sides keep the same pages (`kept` of them, else
    `pages`), then times them round by round: pinned to one core, and four
    crawls at once on all cores."""
    cores = sorted(os.sched_getaffinity(0))
    crawl_core = cores[-1]
    ours = run_child(ours_code, [site, pages, 1])
    peer = run_child(peer_code, [site, pages, 0, HERE])
    assert ours["pages"] == peer["pages"] == (pages if kept is None else kept), (ours, peer)
    assert ours["digest"] == peer["digest"], "the two sides kept different pages"
    print(f"{label}")
    print(f"  peer: scrapy {peer['version']} (the test environment)")
    print(f"  checked: both sides keep the same {ours['pages']} pages")

    ratios, ours_rate, peer_rate, ours_rss, peer_rss = [], [], [], [], []
    for r in range(rounds):
        order = [(ours_code, [site, pages, 1]), (peer_code, [site, pages, 0, HERE])]
        if r % 2:
            order.reverse()
        got = {}
        for code, args in order:
            got[code] = run_child(code, args, crawl_core)
        ratios.append(got[peer_code]["time"] / got[ours_code]["time"])
        ours_rate.append(pages / got[ours_code]["time"])
        peer_rate.append(pages / got[peer_code]["time"])
        ours_rss.append(got[ours_code]["rss_kb"])
        peer_rss.append(got[peer_code]["rss_kb"])
    print(f"  one core (core {crawl_core}; site on other cores):")
    print(f"    ours: {ours_threads}, {statistics.median(ours_rate):.0f} pages/s median, "
          f"peak RSS {max(ours_rss) / 1024:.0f} MiB")
    print(f"    scrapy: 1 process (its reactor thread), {statistics.median(peer_rate):.0f} pages/s median, "
          f"peak RSS {max(peer_rss) / 1024:.0f} MiB")
    print("  " + report(f"pages/s, ours {ours_threads} vs scrapy 1 process", ratios))
    print(f"    peak RSS, scrapy 1 process / ours {ours_threads}: x{max(peer_rss) / max(ours_rss):.2f}")

    ratios = []
    for r in range(rounds):
        sides = ["ours", "peer"] if r % 2 == 0 else ["peer", "ours"]
        times = {}
        for side in sides:
            if side == "ours":
                times[side], _ = run_children(ours_code, [[site, pages, 4]])
            else:
                times[side], _ = run_children(peer_code, [[site, pages, i, HERE] for i in range(4)])
        ratios.append(times["peer"] / times["ours"])
    print(f"  all cores, four crawls of {pages} pages (start-up included):")
    print("    ours: 4 caller threads in 1 process; scrapy: 4 processes, one reactor thread each")
    print("  " + report("wall time, ours 4 caller threads in 1 process vs scrapy 4 processes", ratios))


@contextlib.contextmanager
def loopback_site():
    """The site, served by four processes on the first four cores; answers its root URL."""
    cores = sorted(os.sched_getaffinity(0))
    server_cores = ",".join(str(c) for c in cores[:4])
    port = free_port()
    servers = [subprocess.Popen(["taskset", "-c", server_cores, sys.executable, "-c", SERVER, str(port)],
                                stdout=subprocess.PIPE, text=True) for _ in range(4)]
    try:
        for s in servers:
            s.stdout.readline()
        yield f"http://127.0.0.1:{port}"
    finally:
        for s in servers:
            s.terminate()
            s.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--reps", type=int, default=5, help="extractions of the 5 MB page a side a round")
    parser.add_argument("--only", choices=["follow", "page", "start-urls", "records"], help="one workload of the four")
    options = parser.parse_args()
    run = lambda name: options.only in (None, name)  # noqa: E731
    with loopback_site() as site:
        if run("follow"):
            # The site's 1,000 pages link to one another: all but the start
            # page are reached and kept.
            compare("CrawlBaseSpider following every link from one start page:", FOLLOW, FOLLOW_PEER,
                    site, options.pages, options.rounds, kept=999)
        if run("page"):
            compare_page(site, options.reps, options.rounds)
        if run("start-urls"):
            compare(f"WebScraperExecutor, {options.pages} start URLs:", OURS, PEER, site, options.pages,
                    options.rounds)
        if run("records"):
            compare(f"HTMLDownloader.download_from_multiple_urls, {options.pages} start URLs, page records "
                    "written:", FRONT, FRONT_PEER, site, options.pages, options.rounds)


if __name__ == "__main__":
    main()
