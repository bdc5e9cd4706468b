"""Downloader for the Kelvo Crawl scrape and general-scrape APIs."""
import os
import uuid
from typing import Any, Dict, List, Optional, Union

from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader import RetryableDownloader
from vorn_tessary.downloader.exceptions import InvalidInputError
from vorn_tessary.downloader.retryable_downloader import RetryConfig, failure_reason
from vorn_tessary.exceptions import RequestFailedError
from vorn_tessary.loader.loader_utils import create_base_element_metadata
from vorn_tessary.model.element_metadata import HTML
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.utils.http_errors import (ChunkedEncodingError, ConnectionError, HTTPError, ProtocolError,
                                            RequestException)

KELVO_CRAWL_SCRAPE_RESULT_KEY = "kelvo_crawl_scrape_result"


class KelvoCrawlScrapeDownloader(RetryableDownloader):
    """A downloader that scrapes one web page through the Kelvo Crawl scrape APIs."""

    NETWORK_RETRY_EXCEPTIONS = (ChunkedEncodingError, ConnectionError, ProtocolError)
    GENERAL_SCRAPE_BODY_PARAMS = ("response_type", "schema", "prompt", "cache")

    @normalize_errors
    def __init__(self, scrape_endpoint_url: str, general_scrape_endpoint_url: str,
                 retry_config: Union[RetryConfig, Dict[str, Any], None] = None, api_key: Optional[str] = None):
        self.scrape_endpoint_url = scrape_endpoint_url
        self.general_scrape_endpoint_url = general_scrape_endpoint_url
        self.api_key = api_key
        self.session = _native.ServiceClient()
        super().__init__(retry_config)

    @normalize_errors
    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Scrapes the page at `source` and saves the answer with its element metadata."""
        use_general_scraper = kwargs.get("use_general_scraper")
        if not isinstance(use_general_scraper, bool):
            raise InvalidInputError(
                f"use_general_scraper must be True or False, got {use_general_scraper!r}. Please set it to "
                "True to use the general scraper (supports response_type, schema, prompt, cache) or False for "
                "the standard scraper, and try again.", component=type(self).__name__)
        params = self._collect_general_scrape_params(kwargs)
        if not use_general_scraper and params:
            raise InvalidInputError(
                f"{', '.join(params)} can only be used with the general scraper. Please set "
                "use_general_scraper to True, or remove them, and try again.", component=type(self).__name__)
        endpoint_url = self.general_scrape_endpoint_url if use_general_scraper else self.scrape_endpoint_url
        request_body = {"url": source, **params}
        self.logger.info(f"Scraping URL from Kelvo Crawl API {endpoint_url} with request body: {request_body!r}")
        try:
            payload = self._retry_executor(self._fetch_data, endpoint_url, request_body)
        except RequestException as error:
            self.logger.warning("Kelvo Crawl scrape request failed: %s", error, exc_info=True)
            raise RequestFailedError(
                f"The request to Kelvo Crawl failed ({failure_reason(error)}). Please try again, or contact "
                "support if it keeps failing.", component=type(self).__name__, error=error) from error
        self.logger.info(f"Successfully scraped URL from Kelvo Crawl API: {source}")
        element_metadata = create_base_element_metadata(source, HTML).model_dump()
        os.makedirs(output or ".", exist_ok=True)
        file_path = os.path.normpath(os.path.join(output, f"kelvo_crawl_scrape_{uuid.uuid4()}.json"))
        try:
            _native.write_payload(file_path, payload, element_metadata, KELVO_CRAWL_SCRAPE_RESULT_KEY)
        except Exception:
            self._cleanup_file_on_error(file_path)
            raise
        self.logger.info(f"Successfully downloaded data to {file_path}")
        return [file_path]

    @staticmethod
    def _fields_to_schema(fields: List[str]) -> Dict[str, str]:
        return {field: "string" for field in fields}

    def _collect_general_scrape_params(self, kwargs: Dict[str, Any]) -> Dict[str, Any]:
        params: Dict[str, Any] = {}
        for name in self.GENERAL_SCRAPE_BODY_PARAMS:
            value = kwargs.get(name)
            if value is None:
                continue
            if name == "schema" and isinstance(value, list):
                value = self._fields_to_schema(value)
            params[name] = value
        return params

    def _build_request_headers(self) -> Dict[str, str]:
        return {"x-api-key": self.api_key} if self.api_key else {}

    def _fetch_data(self, endpoint_url: str, request_body: Dict[str, Any]) -> Any:
        return self.session.fetch_json("POST", endpoint_url, list(self._build_request_headers().items()),
                                       request_body, self.retry_config.timeout)

    def _should_retry(self, exc: BaseException) -> bool:
        if isinstance(exc, HTTPError) and exc.response is not None:
            return exc.response.status_code in self.RETRYABLE_HTTP_STATUS_CODES
        return isinstance(exc, self.NETWORK_RETRY_EXCEPTIONS)


__all__ = ["KELVO_CRAWL_SCRAPE_RESULT_KEY", "KelvoCrawlScrapeDownloader"]
