"""VideoTranscriptLoader: a local video's soundtrack as timed transcript
elements. Its converters are built through this module's
build_modality_converter."""
from typing import Any, Dict, List

from vorn_multimodal.builder.modality_converter_builder import build_modality_converter
from vorn_tessary._native.loader_video import VideoTranscriptLoader
from vorn_tessary.loader.audio.audio_loader import _whisper_default_config


def _build_default_converter_configs() -> List[Dict[str, Any]]:
    """Whisper only."""
    return [_whisper_default_config()]


__all__ = ["VideoTranscriptLoader"]
