"""ValidatorResult: one validator's verdict on one input."""
from typing import Any, Dict

from vorn_tessary.validator.model.validator_input import _check


class ValidatorResult:
    """Whether the file passed, which validator decided, a message template
    whose brace placeholders name keys of `params` (stored unfilled) and the
    values behind it."""

    is_valid: bool
    source_validator: str
    message: str
    params: Dict[str, Any]

    def __init__(self, **values: Any):
        _check(type(self).__name__, values, {"is_valid": bool, "source_validator": str},
               {"message": str, "params": dict})
        self.is_valid = values["is_valid"]
        self.source_validator = values["source_validator"]
        self.message = values.get("message") or ""
        params = values.get("params")
        self.params = params if params is not None else {}

    def model_dump(self) -> Dict[str, Any]:
        """The result as a new dictionary: "is_valid", "source_validator", "message", "params"."""
        return {"is_valid": self.is_valid, "source_validator": self.source_validator,
                "message": self.message, "params": dict(self.params)}

    def __eq__(self, other: object) -> bool:
        return isinstance(other, ValidatorResult) and self.model_dump() == other.model_dump()

    def __repr__(self) -> str:
        return (f"ValidatorResult(is_valid={self.is_valid!r}, "
                f"source_validator={self.source_validator!r}, message={self.message!r}, "
                f"params={self.params!r})")
