"""What the validators share: the limit check and their results."""
from typing import Any

from vorn_tessary.exceptions import InvalidConfigError
from vorn_tessary.validator.model import ValidatorResult


def check_limit(validator: Any, limit: Any, message: str) -> None:
    """Refuses a limit of 0 or less; a limit that cannot be compared with 0
    fails here and becomes UnexpectedError in the constructor's wrapper."""
    if limit <= 0:
        raise InvalidConfigError(message, component=type(validator).__name__)


def limit_result(validator: Any, exceeded: bool, message: str, params: dict) -> ValidatorResult:
    """The result under the validator's class name: `message` (an unfilled
    template) only when the limit was exceeded."""
    # The fields are of the record's types by construction: the record is
    # filled without its constructor's checks, which cost more than the
    # validation of a small file.
    result = ValidatorResult.__new__(ValidatorResult)
    result.is_valid = not exceeded
    result.source_validator = type(validator).__name__
    result.message = message if exceeded else ""
    result.params = params
    return result
