"""Package for loading video files."""
from vorn_tessary.loader.video.multi_model_video_caption_loader import MultiModelVideoCaptionLoader
from vorn_tessary.loader.video.video_caption_loader import VideoCaptionLoader
from vorn_tessary.loader.video.video_transcript_loader import VideoTranscriptLoader

__all__ = ["MultiModelVideoCaptionLoader", "VideoTranscriptLoader", "VideoCaptionLoader"]
