"""PlaywrightScrapeSpider: the page spider for pages that scripts build. Each
start URL is requested once (duplicates dropped) through the crawl's browser
download handler, left to run for 5000 ms after loading, and the rendered
document is reported as ScrapeSpider reports a page. A start URL without a
scheme ends the start requests there."""
import logging
from urllib.parse import urlsplit

from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import Request, ScrapeSpider


class PlaywrightScrapeSpider(ScrapeSpider):
    """The page spider for pages that scripts build: each start URL is
    rendered in the browser before its page is reported."""

    name = "playwright_scrape_spider"
    custom_settings = ScrapeSpider._class_settings("playwright")

    def _browser_requests(self):
        for url in self.start_urls:
            if not urlsplit(url).scheme:
                logging.getLogger(self.name).error("Missing scheme in request url: %s", url)
                return
            meta = {
                "playwright": True,
                "playwright_page_methods": [{"method": "wait_for_timeout", "args": [5000]}],
            }
            yield Request(url, meta=meta)

    async def start(self):
        """The asynchronous start hook: one browser request per start URL."""
        for request in self._browser_requests():
            yield request

    def start_requests(self):
        """The first requests: one browser request per start URL, in order."""
        return list(self._browser_requests())


__all__ = ["PlaywrightScrapeSpider"]
