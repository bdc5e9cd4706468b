"""CrawlBaseSpider: the link-following spider. Its start pages are not
reported; every page linked from them, and every page linked from those in
turn, is reported through its callback: the body of an HTML page, empty
bytes for any other content, or the error met while reporting it. The
crawl stays inside `allowed_domains` when given, and the URL guard,
DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT bound it."""
from vorn_tessary._native import downloader_spider as _native


class CrawlBaseSpider(_native.CrawlBaseSpider):
    name = "crawl_spider"
    custom_settings = _native.CrawlBaseSpider._class_settings()

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        # Every keyword option is kept as an attribute of the same name.
        for key, value in kwargs.items():
            setattr(self, key, value)
        self.start_urls = kwargs.get("start_urls", [])
        self.allowed_domains = kwargs.get("allowed_domains", [])
        self.callback = kwargs.get("callback", None)
        self.removed_components = kwargs.get("removed_components", None)


__all__ = ["CrawlBaseSpider"]
