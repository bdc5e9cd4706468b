"""A module for downloading files from a direct file URL.

This module provides a class for downloading files from a direct file URL to
the defined output directory. Direct file URL is a URL that points to a file
that can be downloaded directly.
"""
import mimetypes
import os
import re
import time
import uuid
from pathlib import Path
from typing import Any, Dict, List, Optional, Union

from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader import RetryableDownloader
from vorn_tessary.downloader.retryable_downloader import RetryConfig, failure_reason
from vorn_tessary.exceptions import InvalidConfigError, RequestFailedError
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.utils.http_errors import (ChunkedEncodingError, ConnectionError, HTTPError, ProtocolError,
                                            RequestException, Response)

UNKNOWN_EXTENSION = ".unknown"
FALLBACK_EXTENSION = ".bin"
TMP_EXTENSION = ".tmp"
MIME_TYPE_TO_EXTENSION_MAP = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document": ".docx",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": ".xlsx",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation": ".pptx",
    "application/vnd.ms-excel.sheet.binary.macroenabled.12": ".xlsb",
}
# The longest file a download may write unless its call names another limit
# (option "max_download_bytes"); a longer one fails the download.
MAX_DOWNLOAD_BYTES = 16 << 30

_FILENAME = re.compile(r"filename\*?=(?:UTF-8\'\')?(?:\"([^\"]*)\"|\'([^\']*)\'|([^;,\s]+))", re.IGNORECASE)


class DirectFileURLDownloader(RetryableDownloader):
    """A class for downloading files from a direct file URL to the defined output directory."""

    NETWORK_RETRY_EXCEPTIONS = (ChunkedEncodingError, ConnectionError, ProtocolError)

    @normalize_errors
    def __init__(self, stream_buffer_size: int = 65536,
                 retry_config: Union[RetryConfig, Dict[str, Any], None] = None):
        self.stream_buffer_size = stream_buffer_size
        self.session = _native.FileFetcher()
        super().__init__(retry_config)

    @normalize_errors
    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Option "max_download_bytes" bounds the file of this call (default
        MAX_DOWNLOAD_BYTES): a longer one fails with RequestFailedError."""
        _download_limit(kwargs, type(self).__name__)
        output_dir = Path(output)
        output_dir.mkdir(parents=True, exist_ok=True)
        file_name = f"download_{int(time.time())}_{uuid.uuid4()}{TMP_EXTENSION}"
        saved_path = output_dir / file_name
        try:
            try:
                corrected_path = self._retry_executor(self._execute_download, source, saved_path, **kwargs)
                os.rename(saved_path, corrected_path)
            except BaseException:
                # An interrupt leaves nothing behind either.
                self._cleanup_file_on_error(saved_path)
                raise
        except RequestException as error:
            self.logger.warning("Failed to download the file: %s", error, exc_info=True)
            raise RequestFailedError(
                f"Could not download {_native.redact_url(source)!r} ({failure_reason(error)}). Please check the URL and "
                "try again, or contact support if it keeps failing.",
                component=type(self).__name__, error=error) from error
        return [str(corrected_path)]

    def _execute_download(self, source: str, saved_path: Path, **kwargs: Any) -> Path:
        timeout = self.retry_config.timeout
        ca_certs_path = kwargs.get("ca_certs_path")
        if ca_certs_path:
            self.logger.info("Using CA certificates file: %s", ca_certs_path)
        downloaded_bytes = os.path.getsize(saved_path) if os.path.exists(saved_path) else 0
        if downloaded_bytes > 0:
            self.logger.info(f"Attempting to resume from {downloaded_bytes} bytes")
        status, headers = self.session.fetch_to_file(
            source, os.fspath(saved_path), self.stream_buffer_size, timeout, ca_certs_path or "",
            _download_limit(kwargs, type(self).__name__))
        response = Response(status, headers)

        extension = kwargs.get("extension")
        if isinstance(extension, str) and extension:
            new_ext = extension if extension.startswith(".") else "." + extension
            corrected_path = _with_extension(Path(saved_path), new_ext)
            self.logger.debug("File extension provided from kwargs: " + new_ext)
            return corrected_path
        file_extension = self._get_file_extension_from_response(response)
        if file_extension != UNKNOWN_EXTENSION:
            self.logger.debug("File extension detected from response: " + file_extension)
            return _with_extension(Path(saved_path), file_extension)
        corrected_path = self._detect_and_update_file_extension(Path(saved_path))
        self.logger.debug("File extension detected from content: " + Path(corrected_path).suffix)
        return corrected_path

    def _get_file_extension_from_response(self, response: Response) -> str:
        """Get the file extension from the request response."""
        disposition = response.headers.get("Content-Disposition", "")
        self.logger.debug("Response header Content-Disposition: " + disposition)
        lowered = disposition.lower()
        if "attachment" in lowered or "inline" in lowered:
            match = _FILENAME.search(disposition)
            if match:
                name = next((g for g in match.groups() if g), "").strip()
                ext = _name_extension(name)
                if ext:
                    return ext.lower()
        content_type = response.headers.get("Content-Type", "")
        self.logger.debug("Response header Content-Type: " + content_type)
        if not content_type:
            return UNKNOWN_EXTENSION
        main_type = content_type.split(";", 1)[0].strip()
        if main_type == "application/octet-stream":
            return UNKNOWN_EXTENSION
        if main_type.lower() in MIME_TYPE_TO_EXTENSION_MAP:
            return MIME_TYPE_TO_EXTENSION_MAP[main_type.lower()]
        guessed = mimetypes.guess_extension(main_type)
        return guessed.lower() if guessed else UNKNOWN_EXTENSION

    def _detect_and_update_file_extension(self, file_path: Path) -> Path:
        """Detect the actual file type from content and update the extension accordingly."""
        with open(file_path, "rb") as f:
            head = f.read(8192)
        mime_type = _native.mime_from_buffer(head)
        self.logger.debug(f"Detected mime type: {mime_type} for {file_path}")
        corrected = MIME_TYPE_TO_EXTENSION_MAP.get(mime_type.lower()) or mimetypes.guess_extension(mime_type)
        if corrected:
            self.logger.debug(f"Corrected extension from {Path(file_path).suffix} to {corrected}")
            return _with_extension(Path(file_path), corrected)
        self.logger.debug(f"Failed to detect file extension from content of {file_path}")
        if "/" in mime_type:
            fallback = "." + mime_type.rsplit("/", 1)[1]
            self.logger.debug(f"Fallback to last segment of the mime type as extension: {fallback}")
            return _with_extension(Path(file_path), fallback)
        self.logger.debug(f"Fallback to {FALLBACK_EXTENSION} as extension")
        return _with_extension(Path(file_path), FALLBACK_EXTENSION)

    def _should_retry(self, exc: BaseException) -> bool:
        if isinstance(exc, HTTPError) and exc.response is not None:
            return exc.response.status_code in self.RETRYABLE_HTTP_STATUS_CODES
        return isinstance(exc, tuple(self.retry_config.retry_on_exceptions))


def _download_limit(options: Dict[str, Any], component: str) -> int:
    """The option "max_download_bytes" (a positive whole number), else MAX_DOWNLOAD_BYTES."""
    limit = options.get("max_download_bytes")
    if limit is None:
        return MAX_DOWNLOAD_BYTES
    if isinstance(limit, bool) or not isinstance(limit, int) or limit < 1:
        raise InvalidConfigError(f"max_download_bytes must be a whole number of bytes above 0, not {limit!r}.",
                                 component=component)
    return limit


def _name_extension(name: str) -> str:
    component = name.rsplit("/", 1)[-1]
    dot = component.rfind(".")
    if dot <= 0 or not component[:dot].strip("."):
        return ""
    return component[dot:]


def _with_extension(path: Path, extension: str) -> Path:
    # A NUL would cut the name short in the file system: refuse it.
    if "\0" in extension:
        raise ValueError(f"Invalid suffix {extension!r}")
    return path.with_suffix(extension)


__all__ = ["DirectFileURLDownloader", "FALLBACK_EXTENSION", "MIME_TYPE_TO_EXTENSION_MAP", "TMP_EXTENSION",
           "UNKNOWN_EXTENSION"]
