"""CrawlPDFSpider: the link-following spider whose rule pages are printed to
PDF in the working directory (the first 60 characters of the cleaned URL,
then ".pdf"), then reported with their body; it follows no links below
them. A page that is not HTML is reported with empty bytes and nothing
printed; a failure is logged as "Failed to parse web: ..." and reported with
the error."""
from vorn_tessary.downloader.html.scraper.scraper.spiders.crawl_spider import CrawlBaseSpider


class CrawlPDFSpider(CrawlBaseSpider):
    """The link-following spider whose rule pages are printed to PDF by the
    browser and reported as the PDF's bytes."""

    name = "crawl_pdf_spider"

    def __init__(self, *args, **kwargs):
        super().__init__(*args, _native_kind="pdf", **kwargs)
        del self._native_kind


__all__ = ["CrawlPDFSpider"]
