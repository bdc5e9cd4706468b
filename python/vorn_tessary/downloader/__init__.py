"""Downloaders: bring sources into an output directory.

- BaseDownloader: abstract base class of the document downloaders.
- RetryableDownloader: abstract base class of the retrying downloaders.
- DirectFileURLDownloader: downloader for a direct file URL.
- GoogleDriveDownloader: downloader for Google Drive files.
- KelvoCrawlDownloader: downloader for the Kelvo Crawl data API.
- KelvoCrawlScrapeDownloader: downloader for the Kelvo Crawl scrape and general-scrape APIs.
- KelvoSearchDownloader: downloader for the Kelvo Search service.
"""
from vorn_tessary.downloader.base_downloader import BaseDownloader
from vorn_tessary.downloader.retryable_downloader import RetryableDownloader
from vorn_tessary.downloader.direct_file_url_downloader import DirectFileURLDownloader  # noqa: E402
from vorn_tessary.downloader.google_drive_downloader import GoogleDriveDownloader  # noqa: E402
from vorn_tessary.downloader.kelvo_crawl_downloader import KelvoCrawlDownloader  # noqa: E402
from vorn_tessary.downloader.kelvo_crawl_scrape_downloader import KelvoCrawlScrapeDownloader  # noqa: E402
from vorn_tessary.downloader.kelvo_search_downloader import KelvoSearchDownloader  # noqa: E402

__all__ = ["BaseDownloader", "RetryableDownloader", "DirectFileURLDownloader", "GoogleDriveDownloader",
           "KelvoCrawlDownloader", "KelvoCrawlScrapeDownloader", "KelvoSearchDownloader"]
