"""Downloaders: bring sources into an output directory.

- BaseDownloader: abstract base class of the document downloaders.
- RetryableDownloader: abstract base class of the retrying downloaders.
"""
from vorn_tessary.downloader.base_downloader import BaseDownloader
from vorn_tessary.downloader.retryable_downloader import RetryableDownloader

__all__ = ["BaseDownloader", "RetryableDownloader"]
