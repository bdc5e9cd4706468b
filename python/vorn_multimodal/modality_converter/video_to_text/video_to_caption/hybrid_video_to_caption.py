"""HybridVideoToCaption and its presets: E2E_LM_ONLY captions sampled frames
with a vision language model; E2E_AUDIO_DRIVEN and TAVIRO_E2E_AUDIO_DRIVEN
let the soundtrack's transcript drive the segments."""
from enum import StrEnum

from vorn_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption import BaseVideoToCaption
from vorn_tessary._native import multimodal as _mm


class HybridPreset(StrEnum):
    """How a HybridVideoToCaption captions; members compare and hash as their values."""

    E2E_LM_ONLY = "e2e_lm_only"
    E2E_AUDIO_DRIVEN = "e2e_audio_driven"
    TAVIRO_E2E_AUDIO_DRIVEN = "taviro_e2e_audio_driven"


HybridVideoToCaption = _mm.HybridVideoToCaption
BaseVideoToCaption.register(HybridVideoToCaption)

__all__ = ["HybridPreset", "HybridVideoToCaption"]
