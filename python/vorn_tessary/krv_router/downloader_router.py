"""DownloaderRouter: a path, link or domain to the kind of downloader it needs."""
from vorn_tessary._native import krv_router as _native
from vorn_tessary.model.downloader_type import DownloaderType

_HEAD_REQUEST_TIMEOUT = _native.HEAD_REQUEST_TIMEOUT
# The link patterns the router tells YouTube, Drive and attachments by, and
# the input types that name the downloader outright.
_YOUTUBE_PATTERN = _native._YOUTUBE_PATTERN
_GOOGLE_DRIVE_PATTERNS = _native._GOOGLE_DRIVE_PATTERNS
_CONTENT_DISPOSITION_FILENAME_PATTERN = _native._CONTENT_DISPOSITION_FILENAME_PATTERN
_INPUT_TYPE_BYPASS = {input_type: DownloaderType(value) for input_type, value in _native.INPUT_TYPE_BYPASS.items()}
DownloaderRouter = _native.DownloaderRouter
