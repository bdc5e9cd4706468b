#!/usr/bin/env python3
"""A sitemap crawl of 50,000 loopback pages listed in one gzip URL set: our
WebScraperExecutor running CrawlSitemapSpider against Scrapy 2.13 (the
test environment's pin) running a SitemapSpider with the same settings table
(robots.txt obeyed, AutoThrottle aiming at 3 requests in flight) and the
same content-type test, one process, its reactor thread, as its users run
it. Sides, pinning, timing and the check that both keep the same pages are
those of bench/crawl.py. AutoThrottle is off on both sides unless
--autothrottle is given: with it on, both crawls are paced by the same
delay rule (a few hundred pages a second on loopback, minutes per side for
50,000 pages), which times the politeness both share, not the engines.

    PYTHONPATH=build/python /usr/bin/python3 bench/crawl_sitemap.py [--pages N] [--rounds N]
"""
import argparse
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from crawl import OURS_HEAD, PEER_HEAD, compare, loopback_site  # noqa: E402

# The sitemap of crawl i lists pages i * pages .. (i + 1) * pages - 1.
OURS = OURS_HEAD + r'''
from vorn_tessary.downloader.html.scraper.scraper.spiders import CrawlSitemapSpider
custom = json.loads(os.environ["VT_BENCH_SETTINGS"])
def crawl(i):
    sitemap = "%s/sitemap-%d-%d.xml.gz" % (site, i * pages, pages)
    results[i] = WebScraperExecutor(sitemap, spider_type=CrawlSitemapSpider,
                                    custom_settings=custom).get_url_content_pairs()
elapsed = run_all(crawl)
report(results[0], elapsed, crawls)
'''

PEER = PEER_HEAD + r'''
from scrapy.spiders import SitemapSpider
class CrawlSitemapSpider(SitemapSpider):
    name = "crawl_sitemap_spider"
    custom_settings = dict(SETTINGS, AUTOTHROTTLE_ENABLED=True, AUTOTHROTTLE_TARGET_CONCURRENCY=3,
                           ROBOTSTXT_OBEY=True)
    custom_settings.update(json.loads(os.environ["VT_BENCH_SETTINGS"]))
    def parse(self, response, **kwargs):
        keep(response)
sitemap = "%s/sitemap-%d-%d.xml.gz" % (site, index * pages, pages)
report(items.items(), run(CrawlSitemapSpider, sitemap_urls=[sitemap]), 1, version=scrapy.__version__)
'''


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pages", type=int, default=50000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--autothrottle", action="store_true")
    options = parser.parse_args()
    settings = {"LOG_LEVEL": "ERROR"}
    if not options.autothrottle:
        settings["AUTOTHROTTLE_ENABLED"] = False
    os.environ["VT_BENCH_SETTINGS"] = json.dumps(settings)
    with loopback_site() as site:
        compare(f"Sitemap crawl, one gzip URL set of {options.pages} pages, AutoThrottle "
                f"{'on' if options.autothrottle else 'off'}:", OURS, PEER, site, options.pages, options.rounds)


if __name__ == "__main__":
    main()
