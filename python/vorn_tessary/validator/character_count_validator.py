"""CharacterCountValidator: holds a text or delimited-text file to a number
of characters, counted by a streaming strict UTF-8 decoder."""
import io
from typing import List, Optional, Tuple

from vorn_tessary._native import validator as _native
from vorn_tessary.exceptions import InvalidFileError, UnsupportedFileExtensionError
from vorn_tessary.loader.csv.pandas_loader import CSV_VARIANTS
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.validator._limits import check_limit, limit_result
from vorn_tessary.validator.base_validator import BaseValidator, _normalized
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult


# File objects whose descriptor reads exactly what read() gives.
_PLAIN_FILES = (io.BufferedReader, io.FileIO)


def _is_counted(extension: str) -> bool:
    # Compared as the base compares applicable extensions.
    return _normalized(extension) in CSV_VARIANTS or _normalized(extension) == "txt"


class CharacterCountValidator(BaseValidator):
    """Fails a CSV variant or TXT file holding more characters than allowed.
    Reading stops after the chunk that passes the limit."""

    CHUNK_SIZE_BYTES = 131072

    @normalize_errors
    def __init__(self, max_character_length: int = 500000, stop_on_failure: bool = False,
                 applicable_extensions: Optional[List[str]] = None):
        super().__init__(stop_on_failure, applicable_extensions)
        self._validate_input(max_character_length)
        self.max_character_length = max_character_length

    def _validate_input(self, max_character_length: int) -> None:
        check_limit(self, max_character_length, "The maximum character count is invalid. "
                    "Please set max_character_length to a value greater than 0.")

    def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        file_validation_input.file.seek(0)
        extension = file_validation_input.extension
        if not _is_counted(extension):
            raise UnsupportedFileExtensionError(
                "Character count validation is not supported for file type: " + extension
                + ". Please use a CSV or TXT file.", component=type(self).__name__)
        total, exceeded = self._count_characters(file_validation_input)
        file_validation_input.file.seek(0)
        return limit_result(
            self, exceeded,
            "Maximum character limit exceeded. Maximum allowed character length is "
            "{character_count_max_character_length} characters.",
            {"character_count_input_character_count": total,
             "character_count_max_character_length": self.max_character_length})

    def _count_characters(self, file_validation_input: ValidatorInput) -> Tuple[int, bool]:
        file = file_validation_input.file
        total = 0
        try:
            if type(file) in _PLAIN_FILES:
                # A plain file is read by its descriptor, in the same chunks
                # (without the GIL unless it is small).
                return _native.count_utf8_file(file.fileno(), file.tell(),
                                               self.CHUNK_SIZE_BYTES, self.max_character_length)
            counter = _native.Utf8Counter()
            read = file.read
            while True:
                chunk = read(self.CHUNK_SIZE_BYTES)
                if not chunk:
                    break
                total += counter.feed(chunk)
                if total > self.max_character_length:
                    return total, True
            counter.finish()
        except UnicodeDecodeError as error:
            self.logger.warning("Failed to read %s: %s", file_validation_input.name, error,
                                exc_info=True)
            raise InvalidFileError("The file could not be read to count characters. "
                                   "Please make sure the file is UTF-8 encoded.",
                                   component=type(self).__name__, error=error) from error
        return total, False
