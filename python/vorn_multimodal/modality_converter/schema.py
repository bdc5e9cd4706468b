"""The records converters answer."""
from dataclasses import asdict, dataclass, field
from typing import Any, Dict, List, Optional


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


@dataclass
class Segment:
    """One caption segment of a video: its captions, and its keyframes, each
    {"time_offset": seconds from the start, "caption": text}."""

    segment_caption: List[str] = field(default_factory=list)
    keyframes: List[Dict[str, Any]] = field(default_factory=list)

    def __post_init__(self):
        self.keyframes = [asdict(k) if hasattr(k, "__dataclass_fields__") else
                          k.model_dump() if hasattr(k, "model_dump") else dict(k) for k in self.keyframes]

    def model_dump(self) -> Dict[str, Any]:
        """A new plain dictionary of the segment's fields, its keyframes as dictionaries."""
        return {"segment_caption": list(self.segment_caption), "keyframes": [dict(k) for k in self.keyframes]}


@dataclass
class VideoCaptionMetadata:
    """A captioned video: the summary of the whole video and its segments, in
    the converter's order (mappings given are read as Segment records)."""

    video_summary: str = ""
    segments: List[Segment] = field(default_factory=list)

    def __post_init__(self):
        self.segments = [s if isinstance(s, Segment) else Segment(**s) for s in self.segments]

    def model_dump(self) -> Dict[str, Any]:
        """A new plain dictionary: the summary and the segments as dictionaries."""
        return {"video_summary": self.video_summary, "segments": [s.model_dump() for s in self.segments]}


__all__ = ["AudioTranscript", "TextResult", "Segment", "VideoCaptionMetadata"]
