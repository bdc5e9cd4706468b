"""The modalities, converter tasks and converter approaches; members compare
and hash as their values."""
from enum import StrEnum


class Modality(StrEnum):
    """What a converter reads or writes."""

    AUDIO = "audio"
    TEXT = "text"
    IMAGE = "image"
    VIDEO = "video"


class ModalityConverterTask(StrEnum):
    """What a converter makes of its input."""

    TRANSCRIPT = "transcript"
    CAPTION = "caption"


class ModalityConverterApproach(StrEnum):
    """How a converter does its task."""

    YOUTUBE = "youtube"
    WHISPER = "whisper"


__all__ = ["Modality", "ModalityConverterApproach", "ModalityConverterTask"]
