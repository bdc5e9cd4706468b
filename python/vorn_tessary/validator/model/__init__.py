"""Validator input and result records."""
from vorn_tessary.validator.model.validator_input import ValidatorInput
from vorn_tessary.validator.model.validator_result import ValidatorResult

__all__ = ["ValidatorInput", "ValidatorResult"]
