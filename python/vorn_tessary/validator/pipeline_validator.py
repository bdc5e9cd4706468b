"""PipelineValidator: runs validators in order over one input."""
from typing import List

from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.validator.base_validator import BaseValidator
from vorn_tessary.validator.model import ValidatorInput, ValidatorResult


class PipelineValidator:
    """Runs its validators in the order they were added and collects their
    results; a failing result of a validator that stops on failure ends the
    run. Closing the input is the caller's business."""

    @normalize_errors
    def __init__(self):
        self.validators: List[BaseValidator] = []

    @normalize_errors
    def add_validator(self, validator: BaseValidator) -> "PipelineValidator":
        """Appends a validator; returns the pipeline, so calls chain."""
        self.validators.append(validator)
        return self

    @normalize_errors
    def validate(self, file_validation_input: ValidatorInput) -> List[ValidatorResult]:
        """One result per validator that ran, in the order they ran."""
        results = []
        for validator in self.validators:
            result = validator.validate(file_validation_input)
            results.append(result)
            if not result.is_valid and validator.stop_on_failure:
                break
        return results
