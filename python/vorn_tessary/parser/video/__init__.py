"""Video parsers."""
from vorn_tessary.parser.video.video_caption_granularity_parser import VideoCaptionGranularityParser, VideoLevel

__all__ = ["VideoCaptionGranularityParser", "VideoLevel"]
