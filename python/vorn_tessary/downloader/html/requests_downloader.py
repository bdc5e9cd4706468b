"""RequestsDownloader: one web page fetched with a single HTTP GET, with
transport retries, and saved as a page JSON record."""
import datetime
import os
from typing import Any, Dict, List, Optional, Tuple
from urllib.parse import urlparse

from vorn_core.logging import LoggerManager
from vorn_tessary._native import downloader as _downloader
from vorn_tessary._native import downloader_html as _native
from vorn_tessary.downloader.base_downloader import BaseDownloader
from vorn_tessary.downloader.html.utils import generate_filename_from_url
from vorn_tessary.downloader.retryable_downloader import failure_reason
from vorn_tessary.exceptions import InvalidConfigError, RequestFailedError
from vorn_tessary.model.element_metadata import HTML, ElementMetadata
from vorn_tessary.utils.exception_utils import normalize_errors
from vorn_tessary.utils.file_utils import save_to_json
from vorn_tessary.utils.http_errors import HTTPError, InvalidSchema, RequestException, Response

RETRY_STATUS_FORCELIST = [429, 500, 502, 503, 504]
RETRY_ALLOWED_METHODS = ["GET", "HEAD"]
# The longest page a download keeps unless told otherwise ("max_page_bytes").
MAX_PAGE_BYTES = 64 << 20
# The seconds a GET whose timeout is None waits to connect, and in silence
# while its answer arrives: no server is waited on for ever.
DEFAULT_TIMEOUT = 60.0


class Retry:
    """urllib3's retry policy as a session's GETs read it: `total` retries in
    all (failed connections, time-outs and the answers of `status_forcelist`
    for the `allowed_methods`), pausing 0 s, then backoff_factor * 2, * 4, ...
    or as long as a server's Retry-After asks."""

    DEFAULT_ALLOWED_METHODS = frozenset({"DELETE", "GET", "HEAD", "OPTIONS", "PUT", "TRACE"})

    def __init__(self, total: int = 10, status_forcelist: Optional[List[int]] = None,
                 allowed_methods: Any = DEFAULT_ALLOWED_METHODS, backoff_factor: float = 0):
        self.total = total
        self.status_forcelist = status_forcelist
        self.allowed_methods = allowed_methods
        self.backoff_factor = backoff_factor

    def new(self, **changes: Any) -> "Retry":
        """A copy with the given settings replaced."""
        settings = dict(total=self.total, status_forcelist=self.status_forcelist,
                        allowed_methods=self.allowed_methods, backoff_factor=self.backoff_factor)
        settings.update(changes)
        return Retry(**settings)


class HTTPAdapter:
    """The transport settings a session applies to the URLs of its prefix."""

    def __init__(self, max_retries: Retry):
        self.max_retries = max_retries


class PageResponse(Response):
    """A session's answer: status, headers and the whole body."""

    def __init__(self, url: str, status_code: int, headers: Dict[str, str], content: bytes):
        super().__init__(status_code, headers)
        self.url = url
        self.content = content

    def raise_for_status(self) -> None:
        """Raises HTTPError, carrying this answer, for a status from 400 to 599."""
        if 400 <= self.status_code < 600:
            kind = "Client" if self.status_code < 500 else "Server"
            raise HTTPError(f"{self.status_code} {kind} Error for url: {_downloader.redact_url(self.url)}",
                            response=self)


class Session:
    """Connections kept between GETs, with adapters mounted by URL prefix."""

    def __init__(self) -> None:
        self.adapters: Dict[str, HTTPAdapter] = {}
        self._transport = _native.PageSession()

    def mount(self, prefix: str, adapter: HTTPAdapter) -> None:
        """Uses `adapter` for the URLs that begin with `prefix` (the longest prefix wins)."""
        self.adapters[prefix] = adapter

    def get(self, url: str, timeout: Optional[float] = None, proxies: Optional[Dict[str, str]] = None,
            retries: Optional[Retry] = None, max_bytes: int = MAX_PAGE_BYTES) -> PageResponse:
        """Sends a GET by the retry policy of the URL's adapter (or `retries`).
        A `timeout` of None stands for DEFAULT_TIMEOUT; a body longer than
        `max_bytes` fails the GET (RequestException)."""
        status, headers, body = self._transport.get(*self._transport_args(url, timeout, proxies, retries),
                                                    max_bytes)
        return PageResponse(url, status, headers, body)

    def _save_page(self, url: str, output: str, timeout: Optional[float] = None,
                   proxies: Optional[Dict[str, str]] = None, retries: Optional[Retry] = None,
                   max_bytes: int = MAX_PAGE_BYTES) -> str:
        """get() and raise_for_status(), then the page record written into
        `output` as RequestsDownloader writes it, all without the GIL; answers its path."""
        return self._transport.save_page(*self._transport_args(url, timeout, proxies, retries), os.fspath(output),
                                         max_bytes)

    def _transport_args(self, url: str, timeout: Optional[float], proxies: Optional[Dict[str, str]],
                        retries: Optional[Retry]) -> Tuple[str, Optional[float], str, Any]:
        lowered = url.lower()
        prefixes = sorted((p for p in self.adapters if lowered.startswith(p.lower())), key=len, reverse=True)
        if not prefixes and lowered.startswith(("http://", "https://")):
            raise InvalidSchema(f"No connection adapters were found for {_downloader.redact_url(url)!r}")
        if timeout is None:
            timeout = DEFAULT_TIMEOUT
        if retries is None:
            # Without an adapter the transport refuses the URL before sending.
            retries = self.adapters[prefixes[0]].max_retries if prefixes else Retry(total=0)
        rules = _native.RetryRules(retries.total, list(retries.status_forcelist or ()),
                                   list(retries.allowed_methods or ()), retries.backoff_factor)
        return url, timeout, _select_proxy(url, proxies), rules


def _page_limit(value: Any) -> int:
    if isinstance(value, bool) or not isinstance(value, int) or value < 1:
        raise InvalidConfigError(f"max_page_bytes must be a whole number of bytes above 0, not {value!r}.",
                                 component="RequestsDownloader")
    return value


def _select_proxy(url: str, proxies: Optional[Dict[str, str]]) -> str:
    """The proxy of `proxies` for the URL, as requests picks it ("" for none)."""
    if not proxies:
        return ""
    parts = urlparse(url)
    if parts.hostname is None:
        return proxies.get(parts.scheme, proxies.get("all")) or ""
    for key in (f"{parts.scheme}://{parts.hostname}", parts.scheme, f"all://{parts.hostname}", "all"):
        if key in proxies:
            return proxies[key] or ""
    return ""


class RequestsDownloader(BaseDownloader):
    """Fetches one web page with an HTTP GET whose transport retries failed
    requests, and saves it as a page JSON record."""

    @normalize_errors
    def __init__(self, max_retries: int = 3, timeout: Optional[float] = None,
                 proxies: Optional[Dict[str, str]] = None, max_page_bytes: int = MAX_PAGE_BYTES):
        self.max_retries = max_retries
        self.timeout = timeout
        self.proxies = proxies
        self.max_page_bytes = _page_limit(max_page_bytes)
        self.session = self._create_session_with_retry()
        self.logger = LoggerManager().get_logger(__name__)

    @normalize_errors
    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Saves the page at `source` into `output`; answers [path of the record].

        Options "timeout", "max_retries", "proxies" and "max_page_bytes"
        replace the instance's settings for this call only. A timeout of
        None stands for DEFAULT_TIMEOUT; a page longer than max_page_bytes
        fails. Raises RequestFailedError when the request
        fails, UnexpectedError for any other failure."""
        max_bytes = _page_limit(kwargs["max_page_bytes"]) if "max_page_bytes" in kwargs else self.max_page_bytes
        timeout = kwargs["timeout"] if "timeout" in kwargs else self.timeout
        budget = kwargs["max_retries"] if "max_retries" in kwargs else self.max_retries
        proxies = kwargs["proxies"] if "proxies" in kwargs else self.proxies
        # A budget of the call's own holds for this call only: the instance,
        # its session and the calls of other threads keep theirs.
        retries = None
        if budget != self.max_retries:
            adapter = self.session.adapters.get("https://" if source.lower().startswith("https") else "http://")
            retries = (adapter.max_retries if adapter else self._retry_policy()).new(total=budget)
        shown = _downloader.redact_url(source)
        self.logger.info("Downloading HTML content from: " + shown)
        # The record is written natively, without the GIL, unless a subclass
        # builds it or its session sends the GET.
        native_record = (type(self)._convert_to_json is RequestsDownloader._convert_to_json
                         and type(self.session).get is Session.get)
        try:
            if native_record:
                path = self.session._save_page(source, output, timeout=timeout, proxies=proxies, retries=retries,
                                               max_bytes=max_bytes)
            else:
                # A session of the caller's own takes the options it always took.
                limit = {"max_bytes": max_bytes} if type(self.session).get is Session.get else {}
                response = self.session.get(source, timeout=timeout, proxies=proxies, retries=retries, **limit)
                response.raise_for_status()
        except RequestException as error:
            self.logger.warning("Failed to download the web page: %s", error, exc_info=True)
            raise RequestFailedError(
                f"Could not download {shown!r} ({failure_reason(error)}). Please check the URL and try again, "
                "or contact support if it keeps failing.",
                component=type(self).__name__, error=error) from error
        if not native_record:
            record = self._convert_to_json(source, response.content)
            path = save_to_json(record, output, generate_filename_from_url(source))
        self.logger.info("Successfully downloaded HTML content from: " + shown)
        return [path]

    def _convert_to_json(self, url: str, html_content: bytes) -> Dict[str, Any]:
        """The page record: element_metadata (url, "html", the time now) and
        the body decoded as UTF-8 with undecodable bytes dropped."""
        metadata = ElementMetadata(source=url, source_type=HTML,
                                   loaded_datetime=datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"))
        return {"element_metadata": metadata.model_dump(), "content": html_content.decode("utf-8", errors="ignore")}

    def _create_session_with_retry(self) -> Session:
        """A new session whose adapter, on "http://" and "https://", retries by max_retries."""
        session = Session()
        adapter = HTTPAdapter(max_retries=self._retry_policy())
        session.mount("http://", adapter)
        session.mount("https://", adapter)
        return session

    def _retry_policy(self) -> Retry:
        return Retry(total=self.max_retries, status_forcelist=list(RETRY_STATUS_FORCELIST),
                     allowed_methods=list(RETRY_ALLOWED_METHODS), backoff_factor=1)
