"""CrawlSitemapLinkSpider: lists the page URLs of a site's sitemaps. Each
listed URL is reported with the text "link" without being downloaded; with
`is_follow_page` each page is downloaded and reported with the bytes
"link" (b"error link" when that report failed) and its absolute links are
followed. The options "LOG_LEVEL" and "LOG_FILE" set the crawl's log."""
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider


class CrawlSitemapLinkSpider(CrawlSitemapSpider):
    """Lists the page URLs of a site's sitemaps: each listed URL is reported,
    no page is fetched."""

    name = "crawl_sitemap_link_spider"
    _native_kind = "link"
    custom_settings = CrawlSitemapSpider._class_settings(_native_kind)

    @classmethod
    def from_crawler(cls, crawler, *args, **kwargs):
        spider = super().from_crawler(crawler, *args, **kwargs)
        # Over "custom_settings": the log options given on their own.
        for key in ("LOG_LEVEL", "LOG_FILE"):
            if key in kwargs:
                crawler.settings.set(key, kwargs[key], priority="spider")
        return spider


__all__ = ["CrawlSitemapLinkSpider"]
