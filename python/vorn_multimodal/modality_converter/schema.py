"""The records converters answer."""
from dataclasses import dataclass, field
from typing import Any, Dict, Optional


@dataclass
class AudioTranscript:
    """One timed piece of a transcript: times in seconds (None when unknown),
    `lang_id` the language the service names, or None."""

    text: str
    start_time: Optional[float] = None
    end_time: Optional[float] = None
    lang_id: Optional[str] = None


@dataclass
class TextResult:
    """A converter's text: `result` the text itself (a video's summary), and
    `metadata` what goes with it (a video's caption "segments")."""

    result: str
    metadata: Dict[str, Any] = field(default_factory=dict)


__all__ = ["AudioTranscript", "TextResult"]
