"""The base of every file validator."""
from abc import ABC, abstractmethod
from typing import List, Optional

from vorn_core.logging import LoggerManager
from vorn_tessary.exceptions import OperationNotImplementedError
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult


def _normalized(extension: str) -> str:
    return extension[1:].lower() if extension.startswith(".") else extension.lower()


class BaseValidator(ABC):
    """Base of the file validators.

    `validate` answers a passing result, without touching the file, for an
    input whose extension the validator does not cover (compared
    case-insensitively and without a leading dot); otherwise it answers what
    `_validate` answers.
    """

    @normalize_errors
    def __init__(self, stop_on_failure: bool = False,
                 applicable_extensions: Optional[List[str]] = None):
        self.stop_on_failure = stop_on_failure
        self.applicable_extensions = applicable_extensions
        self.logger = LoggerManager().get_logger(type(self).__name__)

    @normalize_errors
    def validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        """The validator's result for the input: a valid result without a
        check when the input's extension is not one it applies to."""
        extensions = self.applicable_extensions
        if extensions:
            wanted = {_normalized(e) for e in extensions}
            if _normalized(file_validation_input.extension) not in wanted:
                self.logger.debug("Skipping validation for " + str(file_validation_input.extension)
                                  + " because it is not applicable.")
                return ValidatorResult(is_valid=True, source_validator=type(self).__name__)
        return self._validate(file_validation_input)

    @abstractmethod
    def _validate(self, file_validation_input: ValidatorInput) -> ValidatorResult:
        """The concrete check."""
        raise OperationNotImplementedError(component=type(self).__name__)
