"""The spiders the crawl runner runs.

- ScrapeSpider: requests each start URL once and reports every page.
"""
# The other spiders join here, in this order, as their modules land:
# PlaywrightScrapeSpider, ZyteScrapeSpider, CrawlBaseSpider,
# CrawlSitemapSpider, CrawlSitemapLinkSpider, CrawlPDFSpider.
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider

__all__ = ["ScrapeSpider"]
