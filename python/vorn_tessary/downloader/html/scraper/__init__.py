"""The crawl runner (module `web_scraper_executor`: WebScraperExecutor runs
one crawl of one spider class over a URL list and answers (URL, content)
pairs) and the spider package `scraper`. The package itself exports
nothing: both are reached by their full module names."""

__all__ = []
