"""AudioLoader: an audio file or YouTube link as timed transcript elements.
Its converters are built through this module's build_modality_converter."""
import os
from typing import Any, Dict, List

from vorn_multimodal.builder.modality_converter_builder import build_modality_converter
from vorn_multimodal.constants import ModalityConverterApproach
from vorn_tessary._native.loader_audio import AudioLoader


def _whisper_default_config() -> Dict[str, Any]:
    """Whisper, with $OPENAI_API_KEY as its key when it is set and not empty."""
    whisper: Dict[str, Any] = {"approach_type": ModalityConverterApproach.WHISPER}
    if os.environ.get("OPENAI_API_KEY"):
        whisper["kwargs"] = {"api_key": os.environ["OPENAI_API_KEY"]}
    return whisper


def _build_default_converter_configs() -> List[Dict[str, Any]]:
    """YouTube, then Whisper."""
    return [{"approach_type": ModalityConverterApproach.YOUTUBE}, _whisper_default_config()]


__all__ = ["AudioLoader"]
