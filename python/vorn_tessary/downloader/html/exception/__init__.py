"""Exceptions of the web crawler."""
from vorn_tessary.downloader.html.exception.item_scrape_failed_exception import ItemScrapeFailedException
from vorn_tessary.downloader.html.exception.zyte_api_key_not_provided_exception import (
    ZyteApiKeyNotProvidedException)

__all__ = ["ItemScrapeFailedException", "ZyteApiKeyNotProvidedException"]
