"""Downloader for Kelvo Search Web Page Fetching."""
import os
import time
import uuid
from contextvars import ContextVar
from typing import Any, Dict, List, Optional, Union

from kelvo_search_sdk.errors import ConnectError, HTTPError, HTTPStatusError, TimeoutException
from kelvo_search_sdk.web.client import WebSearchClient
from kelvo_search_sdk.web.models import GetWebPageRequest
from vorn_core.concurrency import syncify
from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader import RetryableDownloader
from vorn_tessary.downloader.retryable_downloader import RetryConfig, failure_reason
from vorn_tessary.exceptions import RequestFailedError
from vorn_tessary.utils.exception_utils import normalize_errors


# The longest a download waits for the service, in seconds: every attempt, and the waits between them,
# end by then, however slowly the service answers.
DEFAULT_DEADLINE = 120.0

# The monotonic time by which the download running in this context ends.
_DEADLINE: ContextVar[Optional[float]] = ContextVar("_DEADLINE", default=None)


class DeadlineExceededError(TimeoutException):
    """The download's deadline passed before the service answered; never retried."""


class KelvoSearchDownloader(RetryableDownloader):
    """A downloader for fetching web page content via the Kelvo Search SDK."""

    NETWORK_RETRY_EXCEPTIONS = (TimeoutException, ConnectError)

    @normalize_errors
    def __init__(self, base_url: str, token: str, retry_config: Union[RetryConfig, Dict[str, Any], None] = None):
        """Creates the downloader; retry_on_exceptions cannot be customized; it is always
        NETWORK_RETRY_EXCEPTIONS."""
        self.base_url = base_url
        self.token = token
        super().__init__(retry_config)

    @normalize_errors
    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Fetches the page at `source` through the search SDK into one JSON file.

        Raises:
            RequestFailedError: If the HTTP call fails after all retries.
            UnexpectedError: If an unexpected error occurs.
        """
        return_html = kwargs.get("return_html", False)
        schema = kwargs.get("schema")
        if isinstance(schema, list):
            schema = self._fields_to_json_schema(schema)
        request = GetWebPageRequest(source=source, return_html=return_html, json_schema=schema)
        self.logger.info("Fetching web page from Kelvo Search: %s", source)
        deadline = _DEADLINE.set(time.monotonic() + DEFAULT_DEADLINE)
        try:
            payload = self._retry_executor(self._fetch_data, request)
        except HTTPError as error:
            self.logger.warning("Kelvo Search request failed: %s", error, exc_info=True)
            reason = str(error) if isinstance(error, DeadlineExceededError) else failure_reason(error)
            raise RequestFailedError(
                f"The request to Kelvo Search failed ({reason}). Please try again, or contact "
                "support if it keeps failing.", component=type(self).__name__, error=error) from error
        finally:
            _DEADLINE.reset(deadline)
        self.logger.info("Successfully fetched web page: %s", source)
        os.makedirs(output, exist_ok=True)
        file_path = os.path.join(output, f"kelvo_search_{uuid.uuid4()}.json")
        try:
            _native.write_json(file_path, payload)
        except Exception:
            self._cleanup_file_on_error(file_path)
            raise
        self.logger.info("Successfully downloaded data to %s", file_path)
        return [file_path]

    @staticmethod
    def _fields_to_json_schema(fields: List[str]) -> Dict[str, Any]:
        """A shorthand: each field is mapped to `{"type": "string"}` and all fields are marked as required."""
        return {"type": "object", "properties": {field: {"type": "string"} for field in fields},
                "required": list(fields)}

    def _fetch_data(self, request: GetWebPageRequest) -> Any:
        deadline = _DEADLINE.get()
        left = None if deadline is None else deadline - time.monotonic()
        if left is not None and left <= 0:
            raise DeadlineExceededError(f"no answer within the download's deadline of {DEFAULT_DEADLINE:g} seconds")
        return syncify(self._fetch_data_async)(request, left)

    async def _fetch_data_async(self, request: GetWebPageRequest, deadline: Optional[float] = None) -> Any:
        async with WebSearchClient(base_url=self.base_url) as client:
            await client.authenticate(token=self.token)
            return await client.fetch_web_page(request, timeout=self.retry_config.timeout, deadline=deadline)

    def _should_retry(self, exc: BaseException) -> bool:
        if isinstance(exc, DeadlineExceededError):
            return False
        if isinstance(exc, HTTPStatusError) and exc.response is not None:
            return exc.response.status_code in self.RETRYABLE_HTTP_STATUS_CODES
        return isinstance(exc, self.NETWORK_RETRY_EXCEPTIONS)


__all__ = ["DEFAULT_DEADLINE", "KelvoSearchDownloader"]
