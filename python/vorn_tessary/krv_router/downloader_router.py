"""DownloaderRouter: a path, link or domain to the kind of downloader it needs."""
from vorn_tessary._native import krv_router as _native

_HEAD_REQUEST_TIMEOUT = _native.HEAD_REQUEST_TIMEOUT
DownloaderRouter = _native.DownloaderRouter
