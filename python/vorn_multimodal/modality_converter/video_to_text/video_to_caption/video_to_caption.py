"""The video-to-caption contract the video caption loaders drive."""
from abc import ABC, abstractmethod

from vorn_multimodal.modality_converter.schema import TextResult


class BaseVideoToCaption(ABC):
    """Captions a video: a summary of the whole video in `result`, and in
    `metadata["segments"]` the caption segments, each
    {"segment_caption": [text, ...], "keyframes": [{"time_offset": seconds,
    "caption": text}, ...]}."""

    @abstractmethod
    async def convert(self, video_path: str) -> TextResult:
        """Captions the video at `video_path`; raises on failure."""


__all__ = ["BaseVideoToCaption"]
