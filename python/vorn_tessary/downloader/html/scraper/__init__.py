"""The crawl runner.

- WebScraperExecutor: runs one crawl of one spider class over a URL list and
  answers (URL, content) pairs.
"""
from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor

__all__ = ["WebScraperExecutor"]
