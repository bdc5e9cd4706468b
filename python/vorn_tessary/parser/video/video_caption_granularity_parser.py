"""The video caption granularity parser and its levels."""
from enum import StrEnum

from vorn_tessary._native.parser_video import VideoCaptionGranularityParser


class VideoLevel(StrEnum):
    """The granularity levels of expanded video elements, in their fixed order."""

    VIDEO = "video"
    SEGMENT = "segment"
    KEYFRAME = "keyframe"


__all__ = ["VideoCaptionGranularityParser", "VideoLevel"]
