"""Stand-in for the multimodal SDK: converters between modalities (speech to
text, video to captions), their records and the media helpers."""
from vorn_multimodal.builder.modality_converter_builder import build_modality_converter
from vorn_multimodal.constants import Modality, ModalityConverterApproach, ModalityConverterTask
from vorn_multimodal.modality_converter.audio_to_text.audio_to_text import (BaseAudioToText, WhisperAudioToText,
                                                                            YouTubeAudioToText)
from vorn_multimodal.modality_converter.schema import AudioTranscript, TextResult
from vorn_multimodal.modality_converter.video_to_text.video_to_caption import (BaseVideoToCaption, HybridPreset,
                                                                              HybridVideoToCaption)

__all__ = ["AudioTranscript", "BaseAudioToText", "BaseVideoToCaption", "HybridPreset", "HybridVideoToCaption",
           "Modality", "ModalityConverterApproach", "ModalityConverterTask", "TextResult", "WhisperAudioToText",
           "YouTubeAudioToText", "build_modality_converter"]
