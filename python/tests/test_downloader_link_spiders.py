"""The link-following spiders through the crawl runner, as Python sees them:
the spider kinds, the text and byte markers, and the package's names."""
import re

import pytest

from loopback_http import QuietHandler, crawl_site
from sanitized_run import needs_browser
from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.scraper import spiders
from vorn_tessary.downloader.html.scraper.scraper.spiders import (
    CrawlBaseSpider,
    CrawlPDFSpider,
    CrawlSitemapLinkSpider,
    CrawlSitemapSpider,
    PlaywrightScrapeSpider,
    ScrapeSpider,
)
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider import LinkExtractor, Rule


class _Site(QuietHandler):
    def do_GET(self):
        root = "http://%s:%d" % self.server.server_address
        pages = {
            "/": ("text/html", b'<a href="/a">a</a><a href="/shop/1">s</a><a href="/shop/draft">d</a>'),
            "/shop/1": ("text/html", b'<a href="/shop/2">2</a>'),
            "/shop/2": ("text/html", b"two"),
            "/a": ("text/html; charset=utf-8", b'<a href="/b">b</a>'),
            "/b": ("application/pdf", b"%PDF-1.4"),
            "/sitemap.xml": (
                "application/xml",
                ('<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">'
                 "<url><loc>%s/a</loc></url><url><loc>%s/b</loc></url></urlset>" % (root, root)).encode(),
            ),
        }
        self.reply(200 if self.path in pages else 404, *pages.get(self.path, ("text/plain", b"")))


@pytest.fixture(scope="module")
def site():
    yield from crawl_site(_Site, "/probe")


# The spiders' own logic, over plain HTTP; BROWSER keeps their browser path.
BROWSER = {"custom_settings": {"LOG_LEVEL": "CRITICAL", "AUTOTHROTTLE_ENABLED": False}}
QUIET = {"custom_settings": dict(BROWSER["custom_settings"], DOWNLOAD_HANDLERS={})}
# /a as the browser serialises it.
RENDERED_A = b'<html><head></head><body><a href="/b">b</a></body></html>'


def test_the_crawl_spider_reports_the_pages_below_its_start_page(site):
    pairs = dict(WebScraperExecutor(site + "/", spider_type=CrawlBaseSpider, **QUIET).get_url_content_pairs())
    # The start page is not reported; the PDF's empty bytes are not kept.
    assert pairs == {site + "/a": b'<a href="/b">b</a>', site + "/shop/1": b'<a href="/shop/2">2</a>',
                     site + "/shop/2": b"two"}


def test_rules_pick_links_and_hooks_by_name_or_callable(site):
    seen = []

    class Shop(CrawlBaseSpider):
        rules = (Rule(LinkExtractor(allow=r"/shop/\d", deny=[re.compile("DRAFT", re.I)]), callback="parse_item",
                      process_request="tag", follow=True),)

        def parse_item(self, response):
            seen.append(response.meta.get("tag"))
            self.callback(response.url, b"item")

        def tag(self, request, response):
            # meta is read as a copy: a hook sets it whole.
            request.meta = dict(request.meta, tag=response.url[len(site):])
            return request

    pairs = WebScraperExecutor(site + "/", spider_type=Shop, **QUIET).get_url_content_pairs()
    assert sorted(pairs) == [(site + "/shop/1", b"item"), (site + "/shop/2", b"item")]
    assert sorted(seen) == ["/", "/shop/1"]

    # The option replaces the class rules; a rule without a callback only walks.
    walked = WebScraperExecutor(site + "/", spider_type=CrawlBaseSpider, **QUIET,
                                rules=[Rule(LinkExtractor(allow="/shop/1")),
                                       Rule(LinkExtractor(allow="/shop/2"), callback="parse_web")])
    assert dict(walked.get_url_content_pairs()) == {site + "/shop/2": b"two"}


def test_sitemap_rules_and_follow_patterns(site):
    class Pages(CrawlSitemapSpider):
        sitemap_rules = [("/b$", "parse_b"), ("", "parse")]

        def parse_b(self, response):
            self.callback(response.url, b"b-page")

    pairs = WebScraperExecutor([site + "/sitemap.xml"], spider_type=Pages, **QUIET).get_url_content_pairs()
    assert dict(pairs) == {site + "/a": b'<a href="/b">b</a>', site + "/b": b"b-page"}
    spider = Pages(sitemap_urls=[], sitemap_follow=[re.compile("INDEX", re.I)])
    assert [p.pattern for p, _ in spider._cbs] == ["/b$", ""] and spider._cbs[0][1] == spider.parse_b
    assert [p.pattern for p in spider._follow] == ["INDEX"]
    only_a = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapLinkSpider,
                                sitemap_rules=[("/a", "parse")], **QUIET)
    assert only_a.get_url_content_pairs() == [(site + "/a", "link")]


def test_bad_patterns_and_hooks_fail_at_construction():
    for make in (lambda: LinkExtractor(allow="(unclosed"),
                 lambda: LinkExtractor(deny=["ok", "[bad"]),
                 lambda: CrawlSitemapSpider(sitemap_rules=[("*", "parse")]),
                 lambda: CrawlSitemapSpider(sitemap_follow=["(?<"])):
        with pytest.raises(ValueError):
            make()
    with pytest.raises(AttributeError):
        CrawlSitemapSpider(sitemap_rules=[("", "parse_missing")])
    with pytest.raises(AttributeError):
        CrawlBaseSpider(rules=[Rule(callback="parse_missing")])
    for rules in ([{"allow": "/a"}], [Rule(link_extractor="/a")]):
        with pytest.raises(TypeError, match="Rule objects|LinkExtractor"):
            CrawlBaseSpider(rules=rules)


def test_a_single_allowed_domain_is_a_one_entry_list(site):
    assert ScrapeSpider(allowed_domains="example.com").allowed_domains == ["example.com"]
    assert CrawlBaseSpider(allowed_domains="example.com").allowed_domains == ["example.com"]
    # Links to other hosts than the one domain are dropped.
    run = WebScraperExecutor(site + "/", spider_type=CrawlBaseSpider, allowed_domains="example.com", **QUIET)
    assert run.get_url_content_pairs() == []
    run = WebScraperExecutor(site + "/", spider_type=CrawlBaseSpider, allowed_domains="127.0.0.1", **QUIET)
    assert site + "/a" in dict(run.get_url_content_pairs())


@needs_browser
def test_the_sitemap_spiders_report_pages_and_links(site):
    run = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapSpider, **BROWSER)
    assert "sitemap_urls" in run.kwargs
    assert dict(run.get_url_content_pairs()) == {site + "/a": RENDERED_A}

    listed = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapLinkSpider, **QUIET)
    assert listed.get_url_content_pairs() == [(site + "/a", "link"), (site + "/b", "link")]
    followed = WebScraperExecutor([site + "/sitemap.xml"], spider_type=CrawlSitemapLinkSpider,
                                  is_follow_page=True, **QUIET)
    assert sorted(followed.get_url_content_pairs()) == [(site + "/a", b"link"), (site + "/b", b"link")]


@needs_browser
def test_the_browser_spiders_from_python(site, tmp_path, monkeypatch):
    pairs = WebScraperExecutor([site + "/a", site + "/a"], spider_type=PlaywrightScrapeSpider,
                               **BROWSER).get_url_content_pairs()
    assert pairs == [(site + "/a", RENDERED_A)]
    monkeypatch.chdir(tmp_path)
    pairs = WebScraperExecutor(site + "/shop/1", spider_type=CrawlPDFSpider, **BROWSER).get_url_content_pairs()
    assert pairs == [(site + "/shop/2", b"<html><head></head><body>two</body></html>")]
    printed = tmp_path / ("http_127.0.0.1_%s_shop_2.pdf" % site.rsplit(":", 1)[1])
    assert [p.name for p in tmp_path.iterdir()] == [printed.name]
    assert printed.read_bytes().startswith(b"%PDF-")


def test_the_spider_classes_as_the_package_lists_them():
    assert spiders.__all__ == ["ScrapeSpider", "PlaywrightScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider",
                               "CrawlSitemapSpider", "CrawlSitemapLinkSpider", "CrawlPDFSpider"]
    assert issubclass(CrawlSitemapLinkSpider, CrawlSitemapSpider)
    assert issubclass(PlaywrightScrapeSpider, ScrapeSpider) and issubclass(CrawlPDFSpider, CrawlBaseSpider)
    assert (PlaywrightScrapeSpider.name, CrawlPDFSpider.name) == ("playwright_scrape_spider", "crawl_pdf_spider")
    for cls in (PlaywrightScrapeSpider, CrawlBaseSpider, CrawlSitemapSpider):
        assert cls.custom_settings["DOWNLOAD_HANDLERS"] == {
            "http": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler",
            "https": "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"}
        assert cls.custom_settings["TWISTED_REACTOR"] == "twisted.internet.asyncioreactor.AsyncioSelectorReactor"
    assert (CrawlBaseSpider.name, CrawlSitemapSpider.name, CrawlSitemapLinkSpider.name) == (
        "crawl_spider", "crawl_sitemap_spider", "crawl_sitemap_link_spider")
    assert CrawlSitemapSpider.custom_settings["ROBOTSTXT_OBEY"] is True
    assert CrawlSitemapLinkSpider.custom_settings["ROBOTSTXT_OBEY"] is False
    spider = CrawlSitemapSpider(sitemap_urls=["http://example.com/robots.txt"], allowed_domains="example.com")
    assert spider.allowed_domains == ["example.com"]
    assert spider.is_follow_page is False


def test_subclass_hooks_replace_the_native_ones(site):
    marks = []

    class Own(CrawlBaseSpider):
        def add_playwright(self, request, response):
            request = super().add_playwright(request, response)
            marks.append(request.meta["playwright"])
            return request if "draft" not in request.url else None

        def parse_web(self, response):
            self.callback(response.url, b"own:" + response.body[:2])
            yield from self.follow_selected_urls(response)

    pairs = dict(WebScraperExecutor(site + "/", spider_type=Own, **QUIET).get_url_content_pairs())
    assert pairs == {site + p: b"own:" + body for p, body in
                     (("/a", b"<a"), ("/shop/1", b"<a"), ("/shop/2", b"tw"), ("/b", b"%P"))}
    assert marks == [True, True, True]  # the rule's three links; deeper ones skip the hook

    class Filtered(CrawlSitemapLinkSpider):
        def sitemap_filter(self, entries):
            return [e for e in entries if not e["loc"].endswith("/a")]

        def _handle_response(self, response):
            self.callback(response.url, b"seen")

    listed = WebScraperExecutor([site + "/sitemap.xml"], spider_type=Filtered, **QUIET)
    assert listed.get_url_content_pairs() == [(site + "/b", "link")]
    followed = WebScraperExecutor([site + "/sitemap.xml"], spider_type=Filtered, is_follow_page=True, **QUIET)
    assert followed.get_url_content_pairs() == [(site + "/b", b"seen")]


def test_from_crawler_sees_and_changes_the_crawl_settings(site):
    seen = {}

    class Shallow(CrawlBaseSpider):
        @classmethod
        def from_crawler(cls, crawler, *args, **kwargs):
            spider = super().from_crawler(crawler, *args, **kwargs)
            seen["class"] = crawler.settings.getint("CONCURRENT_REQUESTS")
            seen["run"] = crawler.settings.getbool("AUTOTHROTTLE_ENABLED", True)
            crawler.settings.set("DEPTH_LIMIT", 1, priority="spider")
            assert spider.crawler is crawler and spider.settings.getint("DEPTH_LIMIT") == 1
            assert crawler.spidercls is cls
            return spider

    pairs = dict(WebScraperExecutor(site + "/", spider_type=Shallow, **QUIET).get_url_content_pairs())
    assert set(pairs) == {site + "/a", site + "/shop/1"}  # no second level
    assert seen == {"class": 100, "run": False}


@pytest.mark.parametrize("cls, options", [
    (CrawlBaseSpider, ["playwright", "playwright_page_methods"]),
    (CrawlPDFSpider, ["playwright", "playwright_include_page", "playwright_page_methods"]),
])
def test_browser_requests_carry_the_spiders_errback(cls, options):
    from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import Request

    spider = cls(start_urls=["http://127.0.0.1:9/a", "http://127.0.0.1:9/b"])
    request = Request("http://127.0.0.1:9/c", meta={"depth": 1, "playwright": False})
    assert spider.add_playwright(request, None) is request  # the same object, marked
    requests = [*spider.start_requests(), request]
    assert [r.url for r in requests] == ["http://127.0.0.1:9/a", "http://127.0.0.1:9/b", "http://127.0.0.1:9/c"]
    for r in requests:
        assert [k for k in r.meta if k != "depth"] == options + ["errback"]
        assert r.meta["playwright"] is True and r.meta["errback"] == spider.errback
    # The meta set back whole keeps its errback and its data.
    request.meta = dict(request.meta, extra=1)
    assert request.meta["errback"] == spider.errback and request.meta["extra"] == 1
