"""ScrapeSpider: the page spider. It requests each start URL once, follows no
links, and reports every response that reaches it through its callback: the
body of an HTML page, empty bytes for any other content, or the error met
while reading the content type. A subclass may replace `parse` (called with
each response; it may return follow-up requests), `start` (an asynchronous
generator of the first requests) or `start_requests`, `from_crawler` and
`custom_settings`. A `Request` may name a Python callback and errback; what
they yield joins the crawl."""
from vorn_tessary._native import downloader_spider as _native

Request = _native.Request
Response = _native.Response


async def _start(spider):
    for request in spider.start_requests():
        yield request


def _from_crawler(cls, crawler, *args, **kwargs):
    """Makes the spider for `crawler`, whose settings then take the run's
    "custom_settings" at the priority "spider"."""
    spider = cls(*args, **kwargs)
    spider._set_crawler(crawler)
    for key, value in (kwargs.get("custom_settings") or {}).items():
        crawler.settings.set(key, value, priority="spider")
    return spider


def _keep_options(spider, kwargs, urls="start_urls"):
    """Every keyword option is kept as an attribute of the same name, and the
    spiders' own options get their defaults: the list of URLs the spider
    starts from (named `urls`), allowed_domains, callback and
    removed_components."""
    for key, value in kwargs.items():
        setattr(spider, key, value)
    setattr(spider, urls, kwargs.get(urls, []))
    spider.allowed_domains = kwargs.get("allowed_domains", [])
    spider.callback = kwargs.get("callback", None)
    spider.removed_components = kwargs.get("removed_components", None)


class ScrapeSpider(_native.ScrapeSpider):
    """The page spider: each start URL requested once, no link followed,
    every response reported through `callback`."""

    name = "scrape_spider"
    # The native spider a class stands on ("zyte" for ZyteScrapeSpider).
    _native_kind = "page"
    custom_settings = {
        "LOG_LEVEL": "INFO",
        "SCHEDULER_PRIORITY_QUEUE": "scrapy.pqueues.DownloaderAwarePriorityQueue",
        "CONCURRENT_REQUESTS": 100,
        "DNS_TIMEOUT": 180,
        "RETRY_TIMES": 2,
        "FEED_EXPORT_ENCODING": "utf-8",
        "FILE_DIRECTORY_NAME": "files",
    }
    from_crawler = classmethod(_from_crawler)

    def __init__(self, *args, **kwargs):
        super().__init__(*args, _native_kind=type(self)._native_kind, **kwargs)
        _keep_options(self, kwargs)


__all__ = ["ScrapeSpider", "Request", "Response"]
