"""The modalities, converter tasks and converter approaches (members compare
and hash as their values), and the image caption settings."""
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


class CaptionConstants:
    """The image caption settings: each name is both an element metadata key
    and an option of an image-to-caption converter's convert."""

    IMAGE_ONE_LINER = "image_one_liner"
    IMAGE_DESCRIPTION = "image_description"
    DOMAIN_KNOWLEDGE = "domain_knowledge"
    NUMBER_OF_CAPTIONS = "number_of_captions"
    ATTACHMENTS_CONTEXT = "attachments_context"
    DEFAULT_NUMBER_OF_CAPTIONS = 5


class ImageToTextConstants:
    """NOT_GIVEN: the value of a caption setting that was not given."""

    NOT_GIVEN = "Not given"


__all__ = ["CaptionConstants", "ImageToTextConstants", "Modality", "ModalityConverterApproach",
           "ModalityConverterTask"]
