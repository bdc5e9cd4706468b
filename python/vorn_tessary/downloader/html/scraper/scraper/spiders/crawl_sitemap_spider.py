"""CrawlSitemapSpider: starts from sitemap URLs (a URL ending in
"/robots.txt" is read for its Sitemap lines), walks sitemap indexes and URL
sets, gzip ones included, and reports every listed page through its
callback: the body of an HTML page, empty bytes for any other content, or
the error met. With `is_follow_page` the absolute links of each page are
followed and reported too; with `sitemap_alternate_links` each entry's
alternate-language URLs are listed after it.

`sitemap_rules` ((pattern, callback) pairs: the first pattern found in a
page URL picks the method, or callable, that handles the page) and
`sitemap_follow` (the patterns a sub-sitemap URL must contain one of)
choose what is requested; set them on a subclass or as options."""
import re

from vorn_tessary._native import downloader_spider as _native
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import _from_crawler, _keep_options


class CrawlSitemapSpider(_native.CrawlSitemapSpider):
    """Starts from sitemap URLs (or robots.txt), follows the sitemaps' entries
    that its rules and filters take and reports each page it fetches."""

    name = "crawl_sitemap_spider"
    _native_kind = "sitemap"
    custom_settings = _native.CrawlSitemapSpider._class_settings(_native_kind)
    from_crawler = classmethod(_from_crawler)
    sitemap_rules = [("", "parse")]
    sitemap_follow = [""]
    # The crawl runner hands this spider its URLs as "sitemap_urls".
    _takes_sitemap_urls = True

    def __init__(self, *args, **kwargs):
        super().__init__(*args, _native_kind=type(self)._native_kind, **kwargs)
        _keep_options(self, kwargs, urls="sitemap_urls")
        self.is_follow_page = kwargs.get("is_follow_page", False)
        # Compiled once, here: a bad pattern fails the construction.
        self._set_sitemap_rules(self.sitemap_rules, self.sitemap_follow)
        self._cbs = [(_regex(pattern), getattr(self, hook) if isinstance(hook, str) else hook)
                     for pattern, hook in self.sitemap_rules]
        self._follow = [_regex(pattern) for pattern in self.sitemap_follow]


def _regex(pattern):
    return pattern if isinstance(pattern, re.Pattern) else re.compile(pattern)


__all__ = ["CrawlSitemapSpider"]
