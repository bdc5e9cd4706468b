"""Downloader for Kelvo Crawl data API."""
import os
import re
import uuid
from typing import Any, Dict, List, Optional, Union
from urllib.parse import urlencode, urlsplit, urlunsplit

from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader import RetryableDownloader
from vorn_tessary.downloader.exceptions import InvalidInputError
from vorn_tessary.downloader.retryable_downloader import RetryConfig, failure_reason
from vorn_tessary.exceptions import RequestFailedError
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.utils.http_errors import (ChunkedEncodingError, ConnectionError, HTTPError, ProtocolError,
                                            RequestException)

_SANITIZE_PATTERN = re.compile(r"[^a-z0-9]+")
# The sanitised source is cut so that the whole file name fits a file
# system's 255-byte limit ("kelvo_crawl_" + source + "_" + UUID + ".json").
_MAX_SANITIZED = 200


class KelvoCrawlDownloader(RetryableDownloader):
    """A downloader for retrieving crawled records from Kelvo Crawl."""

    NETWORK_RETRY_EXCEPTIONS = (ChunkedEncodingError, ConnectionError, ProtocolError)
    OPTIONAL_QUERY_PARAMS = ["queries", "schema", "page", "page_size", "after_timestamp"]

    @normalize_errors
    def __init__(self, endpoint_url: str, retry_config: Union[RetryConfig, Dict[str, Any], None] = None,
                 api_key: Optional[str] = None):
        """Creates the downloader; retry_on_exceptions cannot be customized; it is always
        NETWORK_RETRY_EXCEPTIONS."""
        self.endpoint_url = endpoint_url
        self.api_key = api_key
        self.session = _native.ServiceClient()
        super().__init__(retry_config)

    @normalize_errors
    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Downloads the crawled records of the comma-separated domains in `source` into one JSON file.

        Raises:
            InvalidInputError: If start_date or end_date is missing.
            RequestFailedError: If the HTTP call fails after all retries.
            UnexpectedError: If an unexpected error occurs.
        """
        missing = [name for name in ("start_date", "end_date") if not kwargs.get(name)]
        if missing:
            raise InvalidInputError(
                f"Kelvo Crawl download is missing {' and '.join(missing)}. Please provide both as ISO 8601 "
                "datetimes with a timezone (e.g. 2024-01-01T00:00:00Z) and try again.",
                component=type(self).__name__)
        query_params: Dict[str, Any] = {"start_date": kwargs["start_date"], "end_date": kwargs["end_date"],
                                        "domains": source}
        for name in self.OPTIONAL_QUERY_PARAMS:
            if kwargs.get(name) is not None:
                query_params[name] = kwargs[name]
        self.logger.info(f"Fetching data from Kelvo Crawl API with query params: {query_params}")
        try:
            payload = self._retry_executor(self._fetch_data, query_params)
        except RequestException as error:
            self.logger.warning("Kelvo Crawl request failed: %s", error, exc_info=True)
            raise RequestFailedError(
                f"The request to Kelvo Crawl failed ({failure_reason(error)}). Please try again, or contact support "
                "if it keeps failing.", component=type(self).__name__, error=error) from error
        self.logger.info(f"Successfully fetched data from Kelvo Crawl API with query params: {query_params}")
        os.makedirs(output, exist_ok=True)
        sanitized = _SANITIZE_PATTERN.sub("_", source.lower())[:_MAX_SANITIZED]
        file_path = os.path.join(output, f"kelvo_crawl_{sanitized}_{uuid.uuid4()}.json")
        try:
            _native.write_payload(file_path, payload)
        except Exception:
            self._cleanup_file_on_error(file_path)
            raise
        self.logger.info(f"Successfully downloaded data to {file_path}")
        return [file_path]

    def _build_request_headers(self) -> Dict[str, str]:
        return {"x-api-key": self.api_key} if self.api_key else {}

    def _fetch_data(self, query_params: Dict[str, Any]) -> Any:
        return self.session.fetch_json("GET", with_query(self.endpoint_url, query_params),
                                       list(self._build_request_headers().items()), None,
                                       self.retry_config.timeout)

    def _should_retry(self, exc: BaseException) -> bool:
        if isinstance(exc, HTTPError) and exc.response is not None:
            return exc.response.status_code in self.RETRYABLE_HTTP_STATUS_CODES
        return isinstance(exc, self.NETWORK_RETRY_EXCEPTIONS)


def with_query(url: str, params: Dict[str, Any]) -> str:
    """`url` with `params` appended to its query as a requests session encodes
    them (form encoding, None values left out, lists repeated)."""
    pairs = []
    for key, values in params.items():
        if isinstance(values, (str, bytes)) or not hasattr(values, "__iter__"):
            values = [values]
        pairs.extend((key, v.encode("utf-8") if isinstance(v, str) else v) for v in values if v is not None)
    encoded = urlencode(pairs, doseq=True)
    parts = urlsplit(url)
    query = f"{parts.query}&{encoded}" if parts.query and encoded else (parts.query or encoded)
    return urlunsplit((parts.scheme, parts.netloc, parts.path or "/", query, parts.fragment))


__all__ = ["KelvoCrawlDownloader"]
