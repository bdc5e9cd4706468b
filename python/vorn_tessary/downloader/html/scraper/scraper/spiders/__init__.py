"""The spiders the crawl runner runs.

- ScrapeSpider: requests each start URL once and reports every page.
- ZyteScrapeSpider: the same pages, fetched and rendered through the Zyte API.
- CrawlBaseSpider: follows links outward and reports every page below the start pages.
- CrawlSitemapSpider: reports every page its sitemaps list.
- CrawlSitemapLinkSpider: lists the page URLs its sitemaps hold.
"""
# The other spiders join here, in this order, as their modules land:
# PlaywrightScrapeSpider between ScrapeSpider and ZyteScrapeSpider,
# CrawlPDFSpider last.
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import ZyteScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider import CrawlSitemapLinkSpider

__all__ = ["ScrapeSpider", "ZyteScrapeSpider", "CrawlBaseSpider", "CrawlSitemapSpider", "CrawlSitemapLinkSpider"]
