"""Loaders: turn sources into element lists."""
from vorn_tessary.loader.base_loader import BaseLoader
from vorn_tessary.loader.pipeline_loader import PipelineLoader

__all__ = ["BaseLoader", "PipelineLoader"]
