"""Speech-to-text converters: the contract and the native converters.

A caller's own converter subclasses BaseAudioToText and implements
`convert(source)`, a coroutine function (or a plain one) answering a list
of AudioTranscript; the transcription loaders drive it to completion."""
from abc import ABC, abstractmethod
from typing import Any, List

from vorn_multimodal.modality_converter.schema import AudioTranscript
from vorn_tessary._native import multimodal as _mm


class BaseAudioToText(ABC):
    """Speech to timed text: convert(source) gives a list of AudioTranscript."""

    @abstractmethod
    async def convert(self, source: str) -> List[AudioTranscript]:
        """An awaitable of the source's transcripts, in order (a path, a link or Base64 audio)."""


async def _ready(value: Any) -> Any:
    """The awaitable a native converter answers: its work is already done."""
    return value


BaseAudioToText.register(_mm.BaseAudioToText)
WhisperAudioToText = _mm.WhisperAudioToText
YouTubeAudioToText = _mm.YouTubeAudioToText

__all__ = ["BaseAudioToText", "WhisperAudioToText", "YouTubeAudioToText"]
