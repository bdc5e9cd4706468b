"""Downloaders of web pages: each saves a page as a page JSON record.

- HTMLDownloader: pages fetched through the crawler, one URL, many, a crawl or a sitemap.
- HTMLFirecrawlDownloader: a page scraped by the Firecrawl service.
- RequestsDownloader: one HTTP GET per page, with transport retries.
"""
from vorn_tessary.downloader.html import utils
from vorn_tessary.downloader.html.firecrawl_downloader import HTMLFirecrawlDownloader
from vorn_tessary.downloader.html.html_downloader import HTMLDownloader
from vorn_tessary.downloader.html.requests_downloader import RequestsDownloader

__all__ = ["HTMLDownloader", "RequestsDownloader", "HTMLFirecrawlDownloader", "utils"]
