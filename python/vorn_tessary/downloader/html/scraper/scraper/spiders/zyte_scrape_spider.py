"""ZyteScrapeSpider: the page spider that fetches through the Zyte API. Each
start URL is requested once, asking the service for the browser-rendered
page, and every response is reported through the callback as the page URL
and its body, whatever the content type. The option `zyte_api_key` becomes
the crawl's ZYTE_API_KEY setting (over a "custom_settings" entry of that
name); the setting ZYTE_API_URL names the service (the public Zyte API by
default)."""
from vorn_tessary._native import downloader_spider as _native
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider


class ZyteScrapeSpider(ScrapeSpider):
    """The page spider that fetches each start URL through the Zyte API
    (the option "zyte_api_key" is required)."""

    name = "zyte_scrape_spider"
    _native_kind = "zyte"
    custom_settings = _native.ScrapeSpider._class_settings(_native_kind)


__all__ = ["ZyteScrapeSpider"]
