"""MultiModelImageCaptionDataGenerator: image elements captioned by a
language model picked per call, one caption generator cached per model
configuration.

Taking the class loads the "image" extra: without it that fails with
MissingDependencyError, an ImportError; importing this module alone loads
nothing."""
from typing import Any

from vorn_tessary._native import data_generator_image as _native

DEFAULT_MODEL_ID = _native.DEFAULT_MODEL_ID


def __getattr__(name: str) -> Any:
    if name != "MultiModelImageCaptionDataGenerator":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    _native.load_image_extra(name)
    globals()[name] = _native.MultiModelImageCaptionDataGenerator
    return globals()[name]


__all__ = ["MultiModelImageCaptionDataGenerator"]
