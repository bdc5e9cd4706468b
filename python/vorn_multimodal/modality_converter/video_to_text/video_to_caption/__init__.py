"""Video-to-caption converters."""
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import (
    HybridPreset, HybridVideoToCaption)
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.video_to_caption import BaseVideoToCaption

__all__ = ["BaseVideoToCaption", "HybridPreset", "HybridVideoToCaption"]
