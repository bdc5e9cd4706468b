"""PageCountValidator: holds a PDF to a number of pages, counted by MuPDF."""
from typing import List, Optional

from vorn_tessary._native import validator as _native
from vorn_tessary.exceptions import InvalidFileError, UnsupportedFileExtensionError
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.validator._limits import check_limit, limit_result
from vorn_tessary.validator.base_validator import BaseValidator, _normalized
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult


class PageCountValidator(BaseValidator):
    """Fails a PDF with more pages than allowed."""

    @normalize_errors
    def __init__(self, max_pages: int = 100, stop_on_failure: bool = False,
                 applicable_extensions: Optional[List[str]] = None):
        super().__init__(stop_on_failure, applicable_extensions)
        self._validate_input(max_pages)
        self.max_pages = max_pages

    def _validate_input(self, max_pages: int) -> None:
        check_limit(self, max_pages, "The maximum page count is invalid. "
                    "Please set max_pages to a value greater than 0.")

    def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        file_validation_input.file.seek(0)
        extension = file_validation_input.extension
        # Compared as the base compares applicable extensions.
        if _normalized(extension) != "pdf":
            raise UnsupportedFileExtensionError(
                "Page count validation is not supported for file type: " + extension
                + ". Please use a PDF file.", component=type(self).__name__)
        pages = self._count_pdf_pages(file_validation_input)
        file_validation_input.file.seek(0)
        return limit_result(
            self, pages > self.max_pages,
            "Maximum number of pages exceeded. Maximum allowed number of pages is "
            "{page_count_max_pages}.",
            {"page_count_input_page_count": pages, "page_count_max_pages": self.max_pages})

    def _count_pdf_pages(self, file_validation_input: ValidatorInput) -> int:
        data = file_validation_input.file.read()
        try:
            return _native.count_pdf_pages(data)
        except ValueError as error:
            self.logger.warning("Failed to read %s: %s", file_validation_input.name, error,
                                exc_info=True)
            raise InvalidFileError("The file could not be read to count pages. "
                                   "Please check that the file is a valid PDF.",
                                   component=type(self).__name__, error=error) from error
