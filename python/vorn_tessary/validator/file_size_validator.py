"""FileSizeValidator: holds a file to a size in bytes."""
from typing import List, Optional

from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.validator._limits import check_limit, limit_result
from vorn_tessary.validator.base_validator import BaseValidator
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult


class FileSizeValidator(BaseValidator):
    """Validator for checking if file size does not exceed a maximum limit."""

    @normalize_errors
    def __init__(self, max_file_size: int = 10 * 1024 * 1024, stop_on_failure: bool = True,
                 applicable_extensions: Optional[List[str]] = None):
        super().__init__(stop_on_failure, applicable_extensions)
        self._validate_input(max_file_size)
        self.max_file_size = max_file_size

    def _validate_input(self, max_file_size: int) -> None:
        check_limit(self, max_file_size, "The maximum file size is invalid. "
                    "Please set max_file_size to a value greater than 0.")

    def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        size = file_validation_input.size
        return limit_result(
            self, size > self.max_file_size,
            "File size exceeded. Maximum allowed file size is {file_size_max_file_size} bytes.",
            {"file_size_input_file_size": size, "file_size_max_file_size": self.max_file_size})
