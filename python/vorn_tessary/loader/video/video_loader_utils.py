"""The media toolkit of the video loaders: a video's audio track as encoded
audio bytes, frames at time offsets as encoded images, and audio encoding.
GStreamer ("vorn-tessary[video]") and libsndfile ("vorn-tessary[audio]") are
loaded on first use: importing this module never fails for want of them."""
from vorn_core.logging import LoggerManager
from vorn_tessary._native import loader_video as _native

# The one logger of the module's operations (the native toolkit logs under
# the same name).
logger = LoggerManager().get_logger(__name__)

DEFAULT_SAMPLE_RATE = _native.DEFAULT_SAMPLE_RATE
AUDIO_NORMALIZATION_FACTOR = _native.AUDIO_NORMALIZATION_FACTOR
INT16_TO_FLOAT_DIVISOR = _native.INT16_TO_FLOAT_DIVISOR
GSTREAMER_MAX_BUFFERS = 1000
_MISSING_PLUGIN_MESSAGE = _native.MISSING_PLUGIN_MESSAGE
_NO_AUDIO_MESSAGE = _native.NO_AUDIO_MESSAGE
_FORMAT_TO_ENCODER = {"PNG": "pngenc", "JPEG": "jpegenc", "JPG": "jpegenc"}

is_supported_video_file = _native.is_supported_video_file
convert_video_to_audio_bytes = _native.convert_video_to_audio_bytes
audio_to_bytes = _native.audio_to_bytes
extract_video_frame_at_timestamp = _native.extract_video_frame_at_timestamp



def __getattr__(name):
    # Whether GStreamer can be used, and why not: answered when first read,
    # which loads the "video" extra (importing this module never does).
    if name in ("_GSTREAMER_AVAILABLE", "_GSTREAMER_ERROR_MSG"):
        available, error = _native.gstreamer_status()
        return available if name == "_GSTREAMER_AVAILABLE" else error
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


__all__ = [
    "convert_video_to_audio_bytes", "is_supported_video_file", "audio_to_bytes", "extract_video_frame_at_timestamp"]
