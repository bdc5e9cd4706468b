"""A Python browser spider's callbacks and errbacks get the page a response
was rendered in, as meta["playwright_page"], when the request asks for it;
the crawl closes that page after them and leaves no browser process."""
import os

import pytest

from loopback_http import QuietHandler, crawl_site
from sanitized_run import needs_browser
from vorn_tessary._native import browser as native_browser
from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.scraper.spiders import PlaywrightScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import Request

pytestmark = needs_browser

PAGES = {
    "/built": (200, b"<body><script>document.body.innerHTML = '<p>built by script</p>'</script></body>"),
    "/kept": (200, b"<p>kept</p>"),
    "/plain": (200, b"<p>plain</p>"),
    "/gone": (404, b"<p>missing</p>"),
}


class _Site(QuietHandler):
    def do_GET(self):
        status, body = PAGES.get(self.path, (404, b""))
        self.reply(status, "text/html; charset=utf-8", body)


@pytest.fixture(scope="module")
def site():
    yield from crawl_site(_Site, "/plain")


def child_processes():
    """This process's children still in the process table (zombies too)."""
    children = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == os.getpid():
            children.append(stat[:stat.rindex(")") + 1])
    return children


def test_callbacks_and_errbacks_read_print_and_close_the_page(site):
    seen = {}

    class Rendered(PlaywrightScrapeSpider):
        async def start(self):
            ask = {"playwright": True, "playwright_include_page": True}
            yield Request(site + "/built", meta=ask, callback=self.read)
            yield Request(site + "/kept", meta=ask, callback=self.keep)
            yield Request(site + "/plain", meta={"playwright": True}, callback=self.keep)
            yield Request(site + "/gone", meta=ask, errback=self.failed)

        def read(self, response):
            page = response.meta["playwright_page"]
            seen["pdf"] = page.pdf(timeout=120000)[:5]  # ample: only a fault reaches it
            self.callback(response.url, page.content().encode())
            page.close()
            with pytest.raises(native_browser.BrowserError, match="closed"):
                page.content()
            seen["closed"] = True

        def keep(self, response):
            seen[response.url] = response.meta.get("playwright_page")
            self.callback(response.url, b"kept")

        def failed(self, failure):
            page = failure.request.meta["playwright_page"]
            seen["failed"] = page.content()
            page.close()
            self.callback(failure.request.url, b"closed")

    settings = {"LOG_LEVEL": "CRITICAL", "AUTOTHROTTLE_ENABLED": False}
    pairs = dict(WebScraperExecutor([], spider_type=Rendered, custom_settings=settings).get_url_content_pairs())
    assert pairs[site + "/built"] == b"<html><head></head><body><p>built by script</p></body></html>"
    assert seen["pdf"] == b"%PDF-" and seen["closed"]
    assert "missing" in seen["failed"] and pairs[site + "/gone"] == b"closed"
    # Only a request that asked for the page gets it, and the crawl closed
    # the one its callback kept: using it now is an error, not a crash.
    assert seen[site + "/plain"] is None
    with pytest.raises(native_browser.BrowserError, match="closed"):
        seen[site + "/kept"].content()
    assert child_processes() == []
