"""The image caption data generators (the "image" extra, loaded when a class
is first asked for)."""
from typing import Any

from vorn_tessary.data_generator.image_data_generator import image_caption_data_generator as _single
from vorn_tessary.data_generator.image_data_generator import multi_model_image_caption_data_generator as _multi

_MODULES = {"ImageCaptionDataGenerator": _single, "MultiModelImageCaptionDataGenerator": _multi}


def __getattr__(name: str) -> Any:
    if name not in _MODULES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    globals()[name] = getattr(_MODULES[name], name)
    return globals()[name]


__all__ = ["ImageCaptionDataGenerator", "MultiModelImageCaptionDataGenerator"]
