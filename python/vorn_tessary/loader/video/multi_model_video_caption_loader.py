"""MultiModelVideoCaptionLoader: a video captioned by a converter built for
each load from a preset and the settings of the model it uses."""
from vorn_multimodal.modality_converter.video_to_text.video_to_caption.hybrid_video_to_caption import HybridPreset
from vorn_tessary._native.loader_video import MultiModelVideoCaptionLoader

# The settings each preset needs, in the order messages list the presets.
MultiModelVideoCaptionLoader.REQUIRED_KWARGS_BY_PRESET = {
    HybridPreset.E2E_LM_ONLY: "video_captioner_kwargs",
    HybridPreset.E2E_AUDIO_DRIVEN: "video_transcriber_kwargs",
    HybridPreset.TAVIRO_E2E_AUDIO_DRIVEN: "video_transcriber_kwargs",
}

__all__ = ["MultiModelVideoCaptionLoader"]
