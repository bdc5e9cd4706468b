"""Package for loading video files."""
from vorn_tessary.loader.video.video_caption_loader import VideoCaptionLoader
from vorn_tessary.loader.video.video_transcript_loader import VideoTranscriptLoader

__all__ = ["VideoTranscriptLoader", "VideoCaptionLoader"]
