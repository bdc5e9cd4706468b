"""MediaDurationValidator: holds an audio or video file to a duration, read
by MediaInfo from the container's metadata."""
from typing import List, Optional

from vorn_tessary._native import validator as _native
from vorn_tessary.exceptions import InvalidFileError, MissingDependencyError
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.validator._limits import check_limit, limit_result
from vorn_tessary.validator.base_validator import BaseValidator
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult


class MediaDurationValidator(BaseValidator):
    """Fails a media file that lasts longer than allowed. MediaInfo reads the
    file by the path its handle was opened with; the handle is not moved."""

    @normalize_errors
    def __init__(self, max_duration_seconds: float = 1800.0, stop_on_failure: bool = True,
                 applicable_extensions: Optional[List[str]] = None):
        super().__init__(stop_on_failure, applicable_extensions)
        self._validate_input(max_duration_seconds)
        self.max_duration_seconds = max_duration_seconds

    def _validate_input(self, max_duration_seconds: float) -> None:
        check_limit(self, max_duration_seconds, "The maximum duration is invalid. "
                    "Please set max_duration_seconds to a value greater than 0.")

    def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        duration = self._get_duration_seconds(file_validation_input)
        return limit_result(
            self, duration > self.max_duration_seconds,
            "Media duration exceeded. Maximum allowed duration is "
            "{duration_max_duration_seconds} seconds.",
            {"duration_input_duration_seconds": duration,
             "duration_max_duration_seconds": self.max_duration_seconds})

    def _get_duration_seconds(self, file_validation_input: ValidatorInput) -> float:
        component = type(self).__name__
        path = file_validation_input.file.name
        try:
            milliseconds = _native.media_duration_ms(path)
        except MissingDependencyError as error:
            self.logger.warning("MediaInfo is not installed: %s", error, exc_info=True)
            raise MissingDependencyError(
                "Duration validation requires MediaInfo. Please install the extra "
                "vorn-tessary[audio] or vorn-tessary[video].",
                component=component, error=error) from error
        except (OSError, RuntimeError) as error:
            self.logger.warning("Failed to read %s: %s", file_validation_input.name, error,
                                exc_info=True)
            raise InvalidFileError("The media file could not be opened. "
                                   "Please check that the file is valid and readable.",
                                   component=component, error=error) from error
        if not milliseconds:
            raise InvalidFileError("The media duration could not be read. "
                                   "Please check that the file is a valid audio or video file.",
                                   component=component)
        return float(milliseconds) / 1000.0
