"""The image-to-caption contract."""
from abc import ABC, abstractmethod
from typing import Any

from vorn_multimodal.modality_converter.schema import TextResult
from vorn_tessary._native import data_generator_image as _native


class BaseImageToCaption(ABC):
    """Image to captions: `convert(source, **options)` gives a TextResult whose
    `result` holds one caption per line (empty or None when none was made) and
    whose `metadata` is written over the captioned element's metadata.
    `source` is Base64 image data or a URL; the options are `media_id` and
    the CaptionConstants settings."""

    @abstractmethod
    async def convert(self, source: str, **options: Any) -> TextResult:
        """An awaitable of the image's captions."""


BaseImageToCaption.register(_native.LMBasedImageToCaption)

__all__ = ["BaseImageToCaption"]
