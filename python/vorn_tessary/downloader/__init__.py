"""Downloaders: bring sources into an output directory."""
from vorn_tessary.downloader.base_downloader import BaseDownloader

__all__ = ["BaseDownloader"]
