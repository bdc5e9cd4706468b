"""KelvoCrawlScrapeJSONLoader: one TABLE element per content item of a saved
KelvoCrawl scrape payload; KELVO_CRAWL_SCRAPE_RESULT_KEY: the payload member
that holds the scrape result."""
from vorn_tessary._native import loader_json as _loader_json

KELVO_CRAWL_SCRAPE_RESULT_KEY = _loader_json.KELVO_CRAWL_SCRAPE_RESULT_KEY
KelvoCrawlScrapeJSONLoader = _loader_json.KelvoCrawlScrapeJSONLoader

__all__ = ["KELVO_CRAWL_SCRAPE_RESULT_KEY", "KelvoCrawlScrapeJSONLoader"]
