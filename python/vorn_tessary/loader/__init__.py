"""Loaders: turn sources into element lists."""
from vorn_tessary.loader.base_loader import BaseLoader

__all__ = ["BaseLoader"]
