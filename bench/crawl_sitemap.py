#!/usr/bin/env python3
"""Sitemap crawls of a loopback site: our WebScraperExecutor running
CrawlSitemapLinkSpider against Scrapy 2.13 (the test environment's pin)
running a SitemapSpider that does the same, with the same settings table.

The crawl starts from a robots.txt whose Sitemap line names a sitemap index
of five gzip URL sets, 50,000 page URLs in all (--pages). Two workloads,
neither with a browser:

- sitemap links: the robots.txt, the index and the URL sets are read and
  every listed URL is reported as a link, no page fetched (the link
  spider's default; the peer's _parse_sitemap reports each URL of a URL set
  instead of requesting it);
- pages followed: every listed page is also fetched over plain HTTP and
  reported (is_follow_page; the pages' links are relative, so nothing
  further is followed on either side).

A third times CrawlSitemapSpider, every page fetched and kept with its
body, against a plain SitemapSpider that keeps the same pages. By its
class's design every page of its URL sets asks for the headless browser and
a 5000 ms wait (which is what made a crawl of 200 pages outlast 300 s); the
run's custom_settings empty DOWNLOAD_HANDLERS, as a caller may, so that
those requests go over plain HTTP, as they would under Scrapy's own
handlers.

Sides, pinning (one core: each side's crawl on one core; all cores: four
crawls, ours from four threads of one process, Scrapy as four processes),
timing and the check that both report the same URLs first are those of
bench/crawl.py. AutoThrottle is off on both sides unless --autothrottle is
given: with it on, the pages-followed crawls are paced by the same delay
rule, which times the politeness both share, not the engines.

    PYTHONPATH=build/python /usr/bin/python3 bench/crawl_sitemap.py [--pages N] [--rounds N]
        [--only links|pages|spider]
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from crawl import OURS_HEAD, PEER_HEAD, compare, loopback_site  # noqa: E402

PARTS = 5

# Crawl i reads the robots.txt of pages i * pages .. (i + 1) * pages - 1.
OURS = OURS_HEAD + r'''
from vorn_tessary.downloader.html.scraper.scraper.spiders import CrawlSitemapLinkSpider
custom = json.loads(os.environ["VT_BENCH_SETTINGS"])
follow = os.environ["VT_BENCH_FOLLOW"] == "1"
def crawl(i):
    robots = "%s/s/%d/%d/%d/robots.txt" % (site, i * pages, pages, int(os.environ["VT_BENCH_PARTS"]))
    results[i] = WebScraperExecutor(robots, spider_type=CrawlSitemapLinkSpider, is_follow_page=follow,
                                    custom_settings=custom).get_url_content_pairs()
elapsed = run_all(crawl)
report([(url, item.encode() if isinstance(item, str) else item) for url, item in results[0]], elapsed, crawls)
'''

# CrawlSitemapSpider from the same robots.txt, its pages fetched and kept
# with their bodies. Its URL-set requests ask for the browser; the run's
# DOWNLOAD_HANDLERS, emptied as a caller may, sends them over plain HTTP as
# Scrapy's own handlers would.
OURS_SPIDER = OURS_HEAD + r'''
from vorn_tessary.downloader.html.scraper.scraper.spiders import CrawlSitemapSpider
custom = dict(json.loads(os.environ["VT_BENCH_SETTINGS"]), DOWNLOAD_HANDLERS={})
def crawl(i):
    robots = "%s/s/%d/%d/%d/robots.txt" % (site, i * pages, pages, int(os.environ["VT_BENCH_PARTS"]))
    results[i] = WebScraperExecutor(robots, spider_type=CrawlSitemapSpider,
                                    custom_settings=custom).get_url_content_pairs()
elapsed = run_all(crawl)
report(results[0], elapsed, crawls)
'''

PEER_SPIDER = PEER_HEAD + r'''
from scrapy.spiders import SitemapSpider
class CrawlSitemapSpider(SitemapSpider):
    name = "crawl_sitemap_spider"
    custom_settings = dict(SETTINGS, AUTOTHROTTLE_ENABLED=True, AUTOTHROTTLE_TARGET_CONCURRENCY=3,
                           ROBOTSTXT_OBEY=True)
    custom_settings.update(json.loads(os.environ["VT_BENCH_SETTINGS"]))
    def parse(self, response, **kwargs):
        keep(response)
robots = "%s/s/%d/%d/%d/robots.txt" % (site, index * pages, pages, int(os.environ["VT_BENCH_PARTS"]))
report(items.items(), run(CrawlSitemapSpider, sitemap_urls=[robots]), 1, version=scrapy.__version__)
'''

PEER = PEER_HEAD + r'''
from scrapy.spiders import SitemapSpider
from scrapy.utils.sitemap import Sitemap
follow = os.environ["VT_BENCH_FOLLOW"] == "1"
class CrawlSitemapLinkSpider(SitemapSpider):
    name = "crawl_sitemap_link_spider"
    custom_settings = dict(SETTINGS, AUTOTHROTTLE_ENABLED=True, AUTOTHROTTLE_TARGET_CONCURRENCY=3,
                           ROBOTSTXT_OBEY=False)
    custom_settings.update(json.loads(os.environ["VT_BENCH_SETTINGS"]))
    # Lists, not generators: Scrapy reads a generator callback's source,
    # which a script run with -c does not have.
    def _parse_sitemap(self, response):
        # The base's own, except that a URL set's pages are reported, not
        # requested, unless they are followed.
        if response.url.endswith("/robots.txt") or follow:
            return list(super()._parse_sitemap(response))
        body = self._get_sitemap_body(response)
        if body is None:
            return []
        s = Sitemap(body)
        if s.type == "sitemapindex":
            return list(super()._parse_sitemap(response))
        if s.type == "urlset":
            for entry in self.sitemap_filter(s):
                items[entry["loc"]] = b"link"
        return []
    def parse(self, response, **kwargs):
        items[response.url] = b"link"
robots = "%s/s/%d/%d/%d/robots.txt" % (site, index * pages, pages, int(os.environ["VT_BENCH_PARTS"]))
report(items.items(), run(CrawlSitemapLinkSpider, sitemap_urls=[robots]), 1, version=scrapy.__version__)
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=50000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--autothrottle", action="store_true")
    parser.add_argument("--only", choices=["links", "pages", "spider"], help="one workload of the three")
    options = parser.parse_args()
    settings = {"LOG_LEVEL": "ERROR"}
    if not options.autothrottle:
        settings["AUTOTHROTTLE_ENABLED"] = False
    os.environ["VT_BENCH_SETTINGS"] = json.dumps(settings)
    os.environ["VT_BENCH_PARTS"] = str(PARTS)
    where = (f"robots.txt -> sitemap index -> {PARTS} gzip URL sets, {options.pages} URLs, AutoThrottle "
             f"{'on' if options.autothrottle else 'off'}")
    with loopback_site() as site:
        for name, follow, label in (("links", "0", "every URL reported, no page fetched"),
                                    ("pages", "1", "every listed page fetched over HTTP")):
            if options.only in (None, name):
                os.environ["VT_BENCH_FOLLOW"] = follow
                compare(f"Sitemap link crawl, {where}; {label}:", OURS, PEER, site, options.pages, options.rounds)
        if options.only in (None, "spider"):
            compare(f"CrawlSitemapSpider, {where}; every page fetched over HTTP and kept:", OURS_SPIDER,
                    PEER_SPIDER, site, options.pages, options.rounds)


if __name__ == "__main__":
    main()
