"""LMOutput: a language model's answer."""
from dataclasses import dataclass
from typing import Any, Optional


@dataclass
class LMOutput:
    """The answer of one request: its text (`text`, also read as
    `response`), a structured output when a schema was asked for, and why
    the model stopped."""

    response: Optional[str] = ""
    structured_output: Any = None
    finish_reason: Optional[str] = None

    @property
    def text(self) -> Optional[str]:
        """The answer's text; may be empty or None."""
        return self.response
