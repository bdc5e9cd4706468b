"""Loaders chained over one source, with an optional result cache."""
from vorn_tessary._native import loader as _loader

PipelineLoader = _loader.PipelineLoader

__all__ = ["PipelineLoader"]
