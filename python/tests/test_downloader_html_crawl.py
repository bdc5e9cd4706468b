"""HTMLDownloader over real crawls of a loopback site: final URLs after a
redirect, the spider each operation runs, and the records it writes."""
import gzip
import json
import os
import re
import signal
import threading

import pytest

from loopback_http import QuietHandler, crawl_site, serve
from vorn_tessary.downloader.html import HTMLDownloader
from vorn_tessary.downloader.html.exception import ItemScrapeFailedException
from vorn_tessary.downloader.html.scraper.scraper.spiders import CrawlBaseSpider
from vorn_tessary.downloader.html.scraper.web_scraper_executor import (connectivity_probe_url,
                                                                     set_connectivity_probe_url)

HOME = b'<h1>Home</h1><a href="/a">a</a><a href="/b">b</a>'
A = "<h2>Caf\u00e9</h2>".encode() + b"\xff"


class _Site(QuietHandler):
    def do_GET(self):
        root = "http://%s:%d" % self.server.server_address
        sitemap = ('<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
                   "<url><loc>%s/home</loc></url><url><loc>%s/a</loc></url></urlset>" % (root, root))
        pages = {
            "/home": ("text/html; charset=utf-8", HOME),
            "/a": ("text/html", A),
            "/b": ("application/pdf", b"%PDF-1.4"),
            "/sitemap.xml.gz": ("application/octet-stream", gzip.compress(sitemap.encode())),
        }
        if self.path == "/start":
            self.send_response(302)
            self.send_header("Location", "/home")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path in pages:
            self.reply(200, *pages[self.path])
        else:
            self.reply(404, "text/plain", b"")


@pytest.fixture(scope="module")
def site():
    yield from crawl_site(_Site, "/home")


# Without the adaptive delay, whose five-second start would only slow a loopback crawl,
# and over plain HTTP: the spiders' browser path has tests of its own.
QUIET = {"custom_settings": {"LOG_LEVEL": "CRITICAL", "AUTOTHROTTLE_ENABLED": False, "DOWNLOAD_HANDLERS": {}}}


def records(paths):
    return sorted((json.load(open(p)) for p in paths), key=lambda r: r["element_metadata"]["source"])


def test_download_saves_the_page_under_the_address_it_was_fetched_from(site, tmp_path):
    paths = HTMLDownloader(**QUIET).download(site + "/start", tmp_path / "out")  # a path object
    assert len(paths) == 1
    port = site.rsplit(":", 1)[1]
    assert re.fullmatch(r"http_127\.0\.0\.1_%s_home_[0-9a-f]{8}\.json" % port, os.path.basename(paths[0]))
    (record,) = records(paths)
    assert list(record) == ["element_metadata", "content"]
    assert record["element_metadata"]["source"] == site + "/home"
    assert record["element_metadata"]["source_type"] == "html"
    assert record["content"] == HOME.decode()

    with pytest.raises(ItemScrapeFailedException) as info:
        HTMLDownloader(**QUIET).download(site + "/missing", str(tmp_path / "none"))
    assert info.value.message == "Failed to download web content."
    assert not (tmp_path / "none").exists()


def test_each_operation_runs_its_spider(site, tmp_path):
    d = HTMLDownloader(**QUIET)
    # The page spider keeps HTML pages only; a 404 and a PDF leave no record.
    many = d.download_from_multiple_urls([site + "/home", site + "/a", site + "/missing", site + "/b"],
                                         str(tmp_path / "many"))
    assert [r["element_metadata"]["source"] for r in records(many)] == [site + "/a", site + "/home"]
    assert records(many)[0]["content"] == "<h2>Caf\u00e9</h2>"  # the invalid byte dropped

    # The link-following spider reports the pages below its start page.
    crawl = d.download_crawl(site + "/home", str(tmp_path / "crawl"))
    assert [r["element_metadata"]["source"] for r in records(crawl)] == [site + "/a"]
    first = d.download(site + "/home", str(tmp_path / "one"), spider_type=CrawlBaseSpider)
    assert [r["element_metadata"]["source"] for r in records(first)] == [site + "/a"]

    # The sitemap spider fetches every listed page of a gzip URL set.
    sitemap = d.download_sitemap([site + "/sitemap.xml.gz"], str(tmp_path / "sitemap"), include_markdown=True)
    got = records(sitemap)
    assert [r["element_metadata"]["source"] for r in got] == [site + "/a", site + "/home"]
    assert [list(r) for r in got] == [["element_metadata", "content", "markdown"]] * 2
    assert got[0]["markdown"] == "## Caf\u00e9"

    # The link spider lists them without fetching them.
    os.mkdir(tmp_path / "links")
    assert d.download_sitemap_links(site + "/sitemap.xml.gz", str(tmp_path / "links")) is None
    (name,) = os.listdir(tmp_path / "links")
    assert re.fullmatch(r"\d{4}(_\d\d){5}_sitemap_links\.txt", name)
    assert open(tmp_path / "links" / name).read() == site + "/home\n" + site + "/a"


class _Trap(QuietHandler):
    """Each page links ten fresh query strings on the same host. With
    `ctrl_c_after` set, the request that shows that many pages have been
    parsed (their links asked for) brings a Ctrl-C."""

    ctrl_c_after = None
    parsed, lock = set(), threading.Lock()

    def do_GET(self):
        n = int(self.path.partition("?n=")[2] or 0)
        if n and self.ctrl_c_after:
            page = n // 10  # the page whose link this is
            with self.lock:
                # Only a page not seen before counts: later requests for the
                # links of pages already counted must not bring a second
                # Ctrl-C, which would land after the call has ended.
                if page not in self.parsed:
                    self.parsed.add(page)
                    if len(self.parsed) == self.ctrl_c_after:
                        os.kill(os.getpid(), signal.SIGINT)
        links = "".join('<a href="/t?n=%d">x</a>' % (n * 10 + k) for k in range(1, 11))
        self.reply(200, "text/html", links.encode())


def test_ctrl_c_keeps_the_records_of_the_pages_a_crawl_fetched(tmp_path):
    server, url = serve(_Trap)
    probe = connectivity_probe_url()
    set_connectivity_probe_url(url + "/")
    out = tmp_path / "crawl"

    # A page's record is written as it is parsed, before its links are
    # asked for: the sixth page seen parsed means at least five records.
    _Trap.ctrl_c_after = 6
    try:
        with pytest.raises(KeyboardInterrupt):
            HTMLDownloader(**QUIET).download_crawl(url + "/", str(out))
    finally:
        _Trap.ctrl_c_after = None
        set_connectivity_probe_url(probe)
        server.shutdown()
    kept = [json.load(open(out / name)) for name in os.listdir(out)]
    assert len(kept) >= 5
    assert all(r["element_metadata"]["source"].startswith(url + "/t?n=") and "<a href" in r["content"]
               for r in kept)
