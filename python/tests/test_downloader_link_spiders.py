"""The link-following spiders through the crawl runner, as Python sees them:
the spider kinds, the text and byte markers, and the package's names."""
import http.server
import threading

import pytest

from vorn_tessary.downloader.html.scraper import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url
from vorn_tessary.downloader.html.scraper.scraper import spiders
from vorn_tessary.downloader.html.scraper.scraper.spiders import (
    CrawlBaseSpider,
    CrawlSitemapLinkSpider,
    CrawlSitemapSpider,
)


class _Site(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        root = "http://%s:%d" % self.server.server_address
        pages = {
            "/": ("text/html", b'<a href="/a">a</a>'),
            "/a": ("text/html; charset=utf-8", b'<a href="/b">b</a>'),
            "/b": ("application/pdf", b"%PDF-1.4"),
            "/sitemap.xml": (
                "application/xml",
                ('<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
                 "<url><loc>%s/a</loc></url><url><loc>%s/b</loc></url></urlset>" % (root, root)).encode(),
            ),
        }
        kind, body = pages.get(self.path, ("text/plain", b""))
        self.send_response(200 if self.path in pages else 404)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


@pytest.fixture(scope="module")
def site():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _Site)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    url = "http://127.0.0.1:%d" % server.server_address[1]
    set_connectivity_probe_url(url + "/probe")
    yield url
    server.shutdown()


QUIET = {"custom_settings": {"LOG_LEVEL": "CRITICAL", "AUTOTHROTTLE_ENABLED": False}}


def test_the_crawl_spider_reports_the_pages_below_its_start_page(site):
    pairs = dict(WebScraperExecutor(site + "/", spider_type=CrawlBaseSpider, **QUIET).get_url_content_pairs())
    # The start page is not reported; the PDF's empty bytes are not kept.
    assert pairs == {site + "/a": b'<a href="/b">b</a>'}


def test_the_sitemap_spiders_report_pages_and_links(site):
    run = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapSpider, **QUIET)
    assert "sitemap_urls" in run.kwargs
    assert dict(run.get_url_content_pairs()) == {site + "/a": b'<a href="/b">b</a>'}

    listed = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapLinkSpider, **QUIET)
    assert listed.get_url_content_pairs() == [(site + "/a", "link"), (site + "/b", "link")]
    followed = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapLinkSpider,
                                  is_follow_page=True, **QUIET)
    assert sorted(followed.get_url_content_pairs()) == [(site + "/a", b"link"), (site + "/b", b"link")]


def test_the_spider_classes_as_the_package_lists_them():
    assert spiders.__all__ == ["ScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider", "CrawlSitemapSpider",
                               "CrawlSitemapLinkSpider"]
    assert issubclass(CrawlSitemapLinkSpider, CrawlSitemapSpider)
    assert (CrawlBaseSpider.name, CrawlSitemapSpider.name, CrawlSitemapLinkSpider.name) == (
        "crawl_spider", "crawl_sitemap_spider", "crawl_sitemap_link_spider")
    assert CrawlSitemapSpider.custom_settings["ROBOTSTXT_OBEY"] is True
    assert CrawlSitemapLinkSpider.custom_settings["ROBOTSTXT_OBEY"] is False
    spider = CrawlSitemapSpider(sitemap_urls=["http://example.com/robots.txt"], allowed_domains="example.com")
    assert spider.allowed_domains == ["example.com"]
    assert spider.is_follow_page is False
