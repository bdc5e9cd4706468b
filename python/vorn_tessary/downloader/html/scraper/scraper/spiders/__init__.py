"""The spiders the crawl runner runs.

- ScrapeSpider: requests each start URL once and reports every page.
- PlaywrightScrapeSpider: ScrapeSpider with every page rendered in headless Chromium.
- ZyteScrapeSpider: the same pages, fetched and rendered through the Zyte API.
- CrawlBaseSpider: follows links outward and reports every page below the start pages.
- CrawlSitemapSpider: reports every page its sitemaps list.
- CrawlSitemapLinkSpider: lists the page URLs its sitemaps hold.
- CrawlPDFSpider: prints every page linked from its start pages to PDF.
"""
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import ScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.playwright_scrape_spider import PlaywrightScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.zyte_scrape_spider import ZyteScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_sitemap_spider import CrawlSitemapSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_sitemap_link_spider import CrawlSitemapLinkSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_pdf_spider import CrawlPDFSpider

__all__ = [
    "ScrapeSpider",
    "PlaywrightScrapeSpider",
    "ZyteScrapeSpider",
    "CrawlBaseSpider",
    "CrawlSitemapSpider",
    "CrawlSitemapLinkSpider",
    "CrawlPDFSpider",
]
