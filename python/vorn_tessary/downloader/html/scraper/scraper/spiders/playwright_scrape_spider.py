"""PlaywrightScrapeSpider: the page spider for pages that scripts build. Each
start URL is requested once (duplicates dropped) through the crawl's browser
download handler, left to run for 5000 ms after loading, and the rendered
document is reported as ScrapeSpider reports a page. A start URL without a
scheme ends the start requests there."""
import logging
from urllib.parse import urlsplit

from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import Request, ScrapeSpider

_BROWSER_HANDLER = "scrapy_playwright.handler.ScrapyPlaywrightDownloadHandler"


class PlaywrightScrapeSpider(ScrapeSpider):
    """The page spider for pages that scripts build: each start URL is
    rendered in the browser before its page is reported."""

    name = "playwright_scrape_spider"
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "DOWNLOAD_HANDLERS": {"http": _BROWSER_HANDLER, "https": _BROWSER_HANDLER},
        "PLAYWRIGHT_LAUNCH_OPTIONS": {"headless": True},
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "AUTOTHROTTLE_ENABLED": True,
        "AUTOTHROTTLE_TARGET_CONCURRENCY": 3,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "TWISTED_REACTOR": "twisted.internet.asyncioreactor.AsyncioSelectorReactor",
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
        "PLAYWRIGHT_MAX_PAGES_PER_CONTEXT": 4,
        "PLAYWRIGHT_DEFAULT_NAVIGATION_TIMEOUT": 180000,
    }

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
