"""Downloader for Google Drive files through ZU Connectors."""
import itertools
import os
import re
import uuid
from collections.abc import Mapping
from contextvars import ContextVar
from pathlib import Path
from typing import Any, Callable, List, Optional, Tuple

from vorn_core.utils.logger_manager import LoggerManager
from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader import BaseDownloader
from vorn_tessary.downloader.exceptions import IntegrationNotFoundError, InvalidInputError
from vorn_tessary.exceptions import RequestFailedError, UnsafePathError
from vorn_tessary.utils.exception_utils import normalize_errors
from zu_connectors_sdk.connector import ActionRequest, ZUConnectors
from zu_connectors_sdk.exceptions import FileTooLargeError
from zu_connectors_sdk.models.file import ConnectorFile

_CREDENTIAL_NAMES = ("api_base_url", "api_key", "identifier", "secret")

# The largest file a download writes unless its max_bytes option sets another limit.
MAX_DOWNLOAD_BYTES = 4 << 30

# The secrets of the download running in this context, masked in what it reports.
_SECRETS_IN_USE: ContextVar[Tuple[str, ...]] = ContextVar("_SECRETS_IN_USE", default=())


def _redacted(text: str) -> str:
    return _native.redact_secrets(text, [s for s in _SECRETS_IN_USE.get() if isinstance(s, str)])


class GoogleDriveDownloader(BaseDownloader):
    """A downloader for Google Drive files (or their exports) through ZU Connectors; it does not retry."""

    @normalize_errors
    def __init__(self, api_base_url: Optional[str] = None, api_key: Optional[str] = None,
                 identifier: Optional[str] = None, secret: Optional[str] = None, *,
                 client_factory: Optional[Callable[..., Any]] = None):
        """Takes all four ZU Connectors credentials or none (then each download passes them).

        client_factory builds the connectors client from `api_key` and `api_base_url` keywords; ZUConnectors
        when not given.

        Raises:
            InvalidInputError: If only some credentials are given.
        """
        missing = [name for name, value in zip(_CREDENTIAL_NAMES, (api_base_url, api_key, identifier, secret))
                   if value is None]
        if missing and len(missing) < len(_CREDENTIAL_NAMES):
            raise InvalidInputError(
                f"Google Drive downloader got only some ZU Connectors credentials (missing {', '.join(missing)}). "
                "Please set all four, or none and pass them when calling download.", component=type(self).__name__)
        self.default_api_base_url = api_base_url
        self.default_api_key = api_key
        self.default_identifier = identifier
        self.default_secret = secret
        self.logger = LoggerManager().get_logger(__name__)
        self._client_factory = client_factory or ZUConnectors

    @normalize_errors
    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Downloads the Drive file that `source` (a file id or a Drive or Docs link) names into `output`.

        Keyword options: api_base_url, api_key, identifier, secret (all four or none), export_format and
        max_bytes (the largest file written, MAX_DOWNLOAD_BYTES unless given).

        Raises:
            InvalidInputError: If the credentials are incomplete or the source names no Drive file.
            IntegrationNotFoundError: If the user has not connected Google Drive.
            RequestFailedError: If the connector returns no file or an error, or a file past max_bytes.
            UnexpectedError: If an unexpected error occurs.
        """
        credentials = self._resolve_credentials(kwargs.get("api_base_url"), kwargs.get("api_key"),
                                                kwargs.get("identifier"), kwargs.get("secret"))
        max_bytes = kwargs.get("max_bytes")
        if max_bytes is None:
            max_bytes = MAX_DOWNLOAD_BYTES
        elif isinstance(max_bytes, bool) or not isinstance(max_bytes, int) or max_bytes < 0:
            raise InvalidInputError(
                f"Google Drive download got max_bytes={max_bytes!r}. Please pass a whole number of bytes, "
                "0 or more.", component=type(self).__name__)
        token = _SECRETS_IN_USE.set(tuple(credentials[1:]))
        try:
            return self._download(source, output, credentials, kwargs.get("export_format"), max_bytes)
        finally:
            _SECRETS_IN_USE.reset(token)

    def _download(self, source: str, output: str, credentials: Tuple[str, str, str, str],
                  export_format: Optional[str], max_bytes: int) -> List[str]:
        file_id = self._extract_file_id_from_source(source)
        if not file_id:
            raise InvalidInputError(
                f"{source!r} is not a valid Google Drive file link or file ID. Please use a Google Drive file ID or "
                "a link to a Drive file, Google Doc, Sheet, Slide, or Drawing, and try again.",
                component=type(self).__name__)
        token, connector = self._authenticate(*credentials)
        _SECRETS_IN_USE.set(_SECRETS_IN_USE.get() + (token,))
        self.logger.info(f"Downloading file from Google Drive with ID: {file_id} with export format: {export_format}")
        if output:
            os.makedirs(output, exist_ok=True)
        self.logger.debug(f"Calling ZU Connectors to download file from Google Drive with ID: {file_id}")
        params = {"id": file_id}
        if export_format:
            params["export_format"] = export_format
        request = connector.action("download_file").params(params).token(token)
        # Our connectors client streams a file into the output folder under the limit; a caller's own
        # client answers as it does, each file's bytes in its record's `file` (the only fields read then).
        ours = isinstance(request, ActionRequest)
        try:
            if ours:
                response = request.run(download_to=output or ".", max_bytes=max_bytes)
            else:
                response = request.run()
        except FileTooLargeError as error:
            raise RequestFailedError(
                f"Google Drive download failed for file ID {file_id!r} (the file is larger than the limit of "
                f"{error.limit} bytes). Please pass a larger max_bytes if the file is expected to be this large.",
                component=type(self).__name__, error=error) from error
        items = response.get_all_items()
        self.logger.debug(f"Received {len(items)} item(s) from Google Drive")
        if not items:
            raise RequestFailedError(
                f"Google Drive download failed for file ID {file_id!r} (no file was returned). Please check that "
                "the file exists and that you have access to it, or contact support if it keeps failing.",
                component=type(self).__name__)
        # Files our client streamed to disk and not yet moved into place.
        streamed = [item["data"].path for item in items if ours and isinstance(item, Mapping)
                    and isinstance(item.get("data"), ConnectorFile) and item["data"].path]
        downloaded_file_paths: List[str] = []
        saved_paths: List[Path] = []
        try:
            for item in items:
                connector_file = self._extract_connector_file(item, file_id)
                part = connector_file.path if ours else None
                safe_name = _last_component(connector_file.filename or file_id)
                # The path is kept before the write so that a failure part-way removes the part written too.
                fd, path = self._open_new_file(output, uuid.uuid4().hex, safe_name)
                saved_paths.append(path)
                with open(fd, "wb") as f:
                    if part is None:
                        f.write(connector_file.file)
                if part is not None:
                    os.replace(part, path)
                self.logger.info(f"Successfully downloaded file: {path}")
                downloaded_file_paths.append(str(path))
        except Exception:
            self._cleanup_files_on_error(saved_paths)
            raise
        finally:
            for left in streamed:
                if os.path.exists(left):
                    os.remove(left)
        return downloaded_file_paths

    def _open_new_file(self, output: str, hex_id: str, safe_name: str) -> Tuple[int, Path]:
        # Named by the first 8 digits of the file's one random id. An existing file is never written over:
        # a name already taken (by an earlier item of the same name, say) takes all 32 digits, then a number.
        prefixes = itertools.chain((hex_id[:8], hex_id), (f"{hex_id}-{n}" for n in itertools.count(2)))
        for prefix in prefixes:
            file_name = f"{prefix}_{safe_name}"
            self._check_file_name(file_name)
            path = Path(output) / file_name
            try:
                return os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666), path
            except FileExistsError:
                continue

    def _check_file_name(self, file_name: str) -> None:
        # The prefix keeps "/" and ".." out of the name; a NUL would cut it short and is refused.
        try:
            _native.check_plain_file_name(file_name)
        except UnsafePathError as error:
            raise UnsafePathError(str(error), component=type(self).__name__) from None

    def _extract_connector_file(self, item: Mapping, file_id: str) -> ConnectorFile:
        data = item.get("data")
        if isinstance(data, ConnectorFile):
            return data
        error = data.get("error") if isinstance(data, Mapping) else None
        if not isinstance(error, Mapping):
            error = {}
        cause = _redacted(": ".join(str(value) for value in (error.get("type"), error.get("message")) if value))
        self.logger.warning(_redacted(f"Failed to extract connector file from item: {item!r}"))
        if not cause:
            cause = _redacted(f"the connector returned {data!r}")
        raise RequestFailedError(
            f"Google Drive download failed for file ID {file_id!r} ({cause}). Please check that the file exists "
            "and that you have access to it, or contact support if it keeps failing.",
            component=type(self).__name__)

    def _resolve_credentials(self, runtime_api_base_url: Optional[str], runtime_api_key: Optional[str],
                             runtime_identifier: Optional[str],
                             runtime_secret: Optional[str]) -> Tuple[str, str, str, str]:
        runtime = (runtime_api_base_url, runtime_api_key, runtime_identifier, runtime_secret)
        missing = [name for name, value in zip(_CREDENTIAL_NAMES, runtime) if value is None]
        if not missing:
            return runtime
        if self.default_api_key is None:
            raise InvalidInputError(
                f"Google Drive download is missing {', '.join(missing)}. Please pass api_base_url, api_key, "
                "identifier, and secret when calling download.", component=type(self).__name__)
        if len(missing) == len(_CREDENTIAL_NAMES):
            return self.default_api_base_url, self.default_api_key, self.default_identifier, self.default_secret
        raise InvalidInputError(
            f"Google Drive download got only some ZU Connectors credentials (missing {', '.join(missing)}). Please "
            "pass all four, or none to use the ones set when creating the downloader.", component=type(self).__name__)

    def _authenticate(self, api_base_url: str, api_key: str, identifier: str, secret: str) -> Tuple[str, Any]:
        client = self._client_factory(api_key=api_key, api_base_url=api_base_url)
        user = client.authenticate(identifier, secret)
        if not client.user_has_integration("google_drive", user.token):
            raise IntegrationNotFoundError(
                f"ZU Connectors user {identifier} does not have Google Drive integration. Please connect Google "
                "Drive and try again.", component=type(self).__name__)
        connector = client.connect("google_drive")
        return user.token, connector

    def _extract_file_id_from_source(self, source: str) -> Optional[str]:
        patterns = (
            r"https?://drive\.google\.com/file/d/([a-zA-Z0-9_-]+)",
            r"https?://drive\.google\.com/open\?id=([a-zA-Z0-9_-]+)",
            r"https?://drive\.google\.com/uc\?id=([a-zA-Z0-9_-]+)",
            r"https?://docs\.google\.com/(?:document|spreadsheets|presentation|drawings)/d/([a-zA-Z0-9_-]+)",
            r"^([a-zA-Z0-9_-]{20,})$",
        )
        for pattern in patterns:
            match = re.search(pattern, source)
            if match:
                file_id = match.group(1)
                self.logger.debug(f"Extracted file ID: {file_id} from source: {source}")
                return file_id
        self.logger.debug(f"Could not extract Google Drive file ID from source: {source}")
        return None

    def _cleanup_files_on_error(self, saved_paths: List[Path]) -> None:
        for path in saved_paths:
            if os.path.exists(path):
                try:
                    os.remove(path)
                    self.logger.debug(f"Cleaned up file: {path}")
                except Exception as error:
                    self.logger.warning(f"Failed to clean up file {path}: {error}")


def _last_component(name: str) -> str:
    # The name read as a "/"-separated path: its last component that is neither empty nor ".".
    parts = [part for part in name.split("/") if part not in ("", ".")]
    return parts[-1] if parts else ""


__all__ = ["GoogleDriveDownloader"]
