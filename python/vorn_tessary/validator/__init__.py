"""Validator for files with configurable validation rules."""
from vorn_tessary.validator.character_count_validator import CharacterCountValidator
from vorn_tessary.validator.file_size_validator import FileSizeValidator
from vorn_tessary.validator.media_duration_validator import MediaDurationValidator
from vorn_tessary.validator.page_count_validator import PageCountValidator
from vorn_tessary.validator.pipeline_validator import PipelineValidator

__all__ = ["CharacterCountValidator", "FileSizeValidator", "MediaDurationValidator",
           "PageCountValidator", "PipelineValidator"]
