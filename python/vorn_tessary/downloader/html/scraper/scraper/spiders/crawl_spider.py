"""CrawlBaseSpider: the link-following spider. Its start pages are not
reported; every page linked from them, and every page linked from those in
turn, is reported through its callback: the body of an HTML page, empty
bytes for any other content, or the error met while reporting it. The
crawl stays inside `allowed_domains` when given, and the URL guard,
DEPTH_LIMIT and CLOSESPIDER_PAGECOUNT bound it.

Which links of a start page are taken is set by `rules` (a class attribute
or the option "rules"): a sequence of `Rule` objects, each with a
`LinkExtractor` (allow/deny patterns and domains), a `callback` and a
`process_request` hook (a method name or a callable), and `follow`."""
from vorn_tessary._native import downloader_spider as _native
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import _from_crawler, _keep_options

LinkExtractor = _native.LinkExtractor


class Rule:
    """One link rule. `callback` handles the pages of the rule's links and
    `process_request` sees each of its requests (answering the request, or
    None to drop it); either may be a spider method's name. `follow`
    (default: when there is no callback) applies the rules again to the
    rule's pages."""

    def __init__(self, link_extractor=None, callback=None, follow=None, process_request=None):
        self.link_extractor = link_extractor if link_extractor is not None else LinkExtractor()
        self.callback = callback
        self.follow = follow if follow is not None else not callback
        self.process_request = process_request


class CrawlBaseSpider(_native.CrawlBaseSpider):
    """The link-following spider: the links its `rules` take from each start
    page are requested, and each such page is reported."""

    name = "crawl_spider"
    rules = (Rule(LinkExtractor(canonicalize=True), callback="parse_web", process_request="add_playwright"),)
    custom_settings = _native.CrawlBaseSpider._class_settings()
    from_crawler = classmethod(_from_crawler)

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        _keep_options(self, kwargs)
        self._set_rules(self.rules)

    async def errback(self, failure):
        """Closes the browser page a failed request kept open, if any."""
        page = failure.request.meta.get("playwright_page")
        if page is not None:
            page.close()


__all__ = ["CrawlBaseSpider", "Rule", "LinkExtractor"]
