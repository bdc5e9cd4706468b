"""ImageCaptionDataGenerator: every image element captioned by an
image-to-caption converter, with its page's text and page image as context.

Taking the class loads the "image" extra: without it that fails with
MissingDependencyError, an ImportError; importing this module alone loads
nothing."""
from typing import Any

from vorn_tessary._native import data_generator_image as _native


def __getattr__(name: str) -> Any:
    if name != "ImageCaptionDataGenerator":
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    _native.load_image_extra(name)
    globals()[name] = _native.ImageCaptionDataGenerator
    return globals()[name]


__all__ = ["ImageCaptionDataGenerator"]
