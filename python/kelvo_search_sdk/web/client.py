"""WebSearchClient: the asynchronous client of the search service's web-page
endpoint (POST {base_url}/v1/web/page with the request as JSON and the token
as a bearer credential)."""
import asyncio
from typing import Any, Optional

from kelvo_search_sdk import errors
from kelvo_search_sdk.web.models import GetWebPageRequest
from vorn_tessary._native import downloader as _native
from vorn_tessary.utils import http_errors

# The longest answer kept; a longer one fails the request with TransportError.
MAX_ANSWER_BYTES = 64 << 20

# The library's failure names, as the httpx names this SDK reports.
_AS_HTTPX = [
    (http_errors.ConnectTimeout, errors.ConnectTimeout),
    (http_errors.ReadTimeout, errors.ReadTimeout),
    (http_errors.ConnectionError, errors.ConnectError),
    (http_errors.ChunkedEncodingError, errors.ReadError),
    (http_errors.JSONDecodeError, errors.DecodingError),
    (http_errors.TooManyRedirects, errors.TooManyRedirects),
    (http_errors.RequestException, errors.TransportError),
]


class WebSearchClient:
    """Used as `async with WebSearchClient(base_url=...) as client:`; then
    `await client.authenticate(token=...)` and
    `await client.fetch_web_page(request, timeout=...)`."""

    def __init__(self, *, base_url: str):
        self.base_url = base_url.rstrip("/")
        self._token: Optional[str] = None
        self._session: Optional[Any] = None

    async def __aenter__(self) -> "WebSearchClient":
        self._session = _native.ServiceClient()
        return self

    async def __aexit__(self, *exc: Any) -> None:
        self._session = None

    async def authenticate(self, *, token: str) -> None:
        """Keeps the token for the requests that follow."""
        self._token = token

    async def fetch_web_page(self, request: GetWebPageRequest, *, timeout: Optional[float] = None,
                             deadline: Optional[float] = None) -> Any:
        """The service's answer for the page: a mapping (fetched_at, source,
        metadata, markdown, json, html). `timeout` bounds connecting and each
        silence, `deadline` the whole request (seconds); an answer longer
        than MAX_ANSWER_BYTES fails with TransportError."""
        if self._session is None:
            raise RuntimeError("WebSearchClient is used outside its async context")
        headers = [("Authorization", f"Bearer {self._token}")] if self._token else []
        url = self.base_url + "/v1/web/page"
        try:
            payload = await asyncio.to_thread(self._session.fetch_json, "POST", url, headers,
                                              request.model_dump(), timeout, deadline, MAX_ANSWER_BYTES)
        except http_errors.HTTPError as error:
            status = error.response.status_code if error.response is not None else 0
            raise errors.HTTPStatusError(str(error), request=request,
                                         response=errors.Response(status)) from error
        except http_errors.RequestException as error:
            raise next(cls for mine, cls in _AS_HTTPX if isinstance(error, mine))(str(error)) from error
        return payload.to_python()


__all__ = ["MAX_ANSWER_BYTES", "WebSearchClient"]
