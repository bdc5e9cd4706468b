"""PlaywrightDownloader: one web page rendered in headless Chromium and saved,
as the browser holds it once loading has finished, as a page JSON record.

The browser is our own DevTools client of Debian's chromium-headless-shell
(vorn_tessary._native.browser); every download starts one and releases it.
Only http and https pages are loaded, and every request the page makes
passes the URL guard."""
import datetime
import time
from pathlib import Path
from typing import Any, Dict, List, Optional, Union

from vorn_core.logging import LoggerManager
from vorn_tessary._native import browser as _browser
from vorn_tessary._native import downloader as _downloader
from vorn_tessary.downloader.base_downloader import BaseDownloader
from vorn_tessary.downloader.html.utils import generate_filename_from_url
from vorn_tessary.model.element_metadata import HTML, ElementMetadata
from vorn_tessary.utils.file_utils import save_to_json

# The browser's error type; its text carries the browser's network error
# name ("net::ERR_NAME_NOT_RESOLVED at https://...").
PlaywrightError = _browser.BrowserError

DEFAULT_TIMEOUT = 5000
DEFAULT_WAIT_UNTIL = "networkidle"
DEFAULT_MAX_RETRIES = 2
DEFAULT_BACKOFF_FACTOR = 1

NON_RETRYABLE_ERROR_PATTERNS = [
    "net::ERR_NAME_NOT_RESOLVED",
    "net::ERR_CONNECTION_REFUSED",
    "net::ERR_BLOCKED_BY_CLIENT",
    "net::ERR_CERT_",
    "net::ERR_SSL_",
    "net::ERR_ABORTED",
    "net::ERR_INVALID_URL",
    "net::ERR_UNSAFE_PORT",
    "net::ERR_UNSAFE_REDIRECT",
]

_SCHEME_CHARS = frozenset("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.")


class PlaywrightDownloader(BaseDownloader):
    """Renders one web page in headless Chromium, retrying the navigation with
    exponential back-off, optionally waits for a CSS selector, and saves the
    page's HTML as a page JSON record."""

    def __init__(self, headless: bool = True, timeout: int = DEFAULT_TIMEOUT,
                 wait_until: str = DEFAULT_WAIT_UNTIL, user_agent: Optional[str] = None,
                 max_retries: int = DEFAULT_MAX_RETRIES,
                 backoff_factor: Union[int, float] = DEFAULT_BACKOFF_FACTOR):
        self.headless = headless
        self.timeout = timeout
        self.wait_until = wait_until
        self.user_agent = user_agent
        self.max_retries = max_retries
        self.backoff_factor = backoff_factor
        self.logger = LoggerManager().get_logger(__name__)

    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Saves the page at `source` into `output`; answers [path of the record].

        Options "wait_for_selector" (a CSS selector) and "wait_timeout" (ms);
        others are ignored. Raises ValueError for a bad URL, the browser's
        PlaywrightError after the retries, MissingDependencyError when no
        browser is installed."""
        self._validate_source_url(source)
        resources: Optional[Dict[str, Any]] = None
        saved_path: Optional[Path] = None
        shown = _downloader.redact_url(source)
        try:
            self.logger.info("Downloading HTML content from: %s", shown)
            resources = self._setup_playwright()
            wait_for_selector = kwargs.get("wait_for_selector")
            wait_timeout = kwargs.get("wait_timeout")
            html_content = self._navigate_and_get_content_with_retry(
                source, resources, self.max_retries, wait_for_selector=wait_for_selector,
                wait_timeout=wait_timeout)
            path = self._save_content_to_json(source, html_content, output)
            saved_path = Path(path)
            self.logger.info("Successfully downloaded HTML content from: %s", shown)
            return [path]
        except Exception:
            self._cleanup_file_on_error(saved_path)
            raise
        finally:
            if resources is not None:
                self._cleanup_playwright_resources(resources)

    def _validate_source_url(self, source: str) -> None:
        if not source or not source.strip():
            raise ValueError("Source URL cannot be empty")
        stripped = source.strip()
        scheme, colon, rest = stripped.partition(":")
        if not colon or not scheme or not ("a" <= scheme[0].lower() <= "z") or not set(scheme) <= _SCHEME_CHARS:
            raise ValueError(f"Source URL must have a scheme (e.g., http:// or https://): {source}")
        netloc = ""
        if rest.startswith("//"):
            netloc = rest[2:]
            for stop in "/?#":
                netloc = netloc.split(stop, 1)[0]
        if not netloc:
            raise ValueError(f"Source URL must have a valid domain: {source}")
        # A page downloader reads web pages only: file://localhost/... would
        # read this machine's files.
        if scheme.lower() not in ("http", "https"):
            raise ValueError(f"Source URL must use http or https: {source}")

    def _setup_playwright(self) -> Dict[str, Any]:
        browser = _browser.Browser.launch()
        try:
            options: Dict[str, Any] = {}
            if self.user_agent:
                options["user_agent"] = self.user_agent
            context = browser.new_context(**options)
            page = context.new_page()
        except BaseException:
            # What was started is released here: the caller never sees it.
            browser.close()
            raise
        return {"browser": browser, "context": context, "page": page}

    def _navigate_and_get_content_with_retry(self, source: str, resources: Dict[str, Any], max_retries: int,
                                             wait_for_selector: Optional[str] = None,
                                             wait_timeout: Optional[int] = None) -> str:
        shown = _downloader.redact_url(source)
        last_error: Optional[Exception] = None
        for attempt in range(max_retries + 1):
            if attempt > 0:
                wait = self.backoff_factor * (2 ** (attempt - 1))
                self.logger.info("Retrying navigation to %s (attempt %d/%d) after %.2f seconds",
                                 shown, attempt + 1, max_retries + 1, wait)
                time.sleep(wait)
                self._renew_page(resources)
            try:
                return self._navigate_and_get_content(source, resources, wait_for_selector=wait_for_selector,
                                                      wait_timeout=wait_timeout)
            except RuntimeError:
                raise
            except PlaywrightError as error:
                if self._is_non_retryable_playwright_error(error):
                    self.logger.error("Non-retryable Playwright error occurred for %s: %s. Skipping retries.",
                                      shown, str(error))
                    raise
                last_error = error
            except Exception as error:
                last_error = error
            self.logger.warning("Navigation attempt %d/%d failed for %s: %s",
                                attempt + 1, max_retries + 1, shown, str(last_error))
            if attempt >= max_retries:
                self.logger.error("Failed to navigate to %s after %d attempts", shown, max_retries + 1)
        if last_error is None:
            # No attempt at all: a budget below 0 navigates nothing.
            raise ValueError(f"max_retries must be at least 0, got {max_retries}")
        raise last_error

    def _renew_page(self, resources: Dict[str, Any]) -> None:
        """A retry starts on a fresh page of the same context: the last one may have crashed or spent the
        requests one page may make."""
        page, context = resources.get("page"), resources.get("context")
        if not page or not context:
            return
        try:
            page.close()
        except Exception as error:
            self.logger.warning("Failed to close page: %s", str(error))
        resources["page"] = None
        resources["page"] = context.new_page()

    def _is_non_retryable_playwright_error(self, error: Exception) -> bool:
        text = str(error).upper()
        return any(pattern.upper() in text for pattern in NON_RETRYABLE_ERROR_PATTERNS)

    def _navigate_and_get_content(self, source: str, resources: Dict[str, Any],
                                  wait_for_selector: Optional[str] = None,
                                  wait_timeout: Optional[int] = None) -> str:
        page = resources.get("page")
        if not page:
            raise RuntimeError("Page object not found in resources")
        self.logger.info("Navigating to URL: %s", _downloader.redact_url(source))
        page.goto(source, wait_until=self.wait_until, timeout=self.timeout)
        if wait_for_selector:
            limit = wait_timeout if wait_timeout is not None else self.timeout
            self.logger.debug("Waiting for selector: %s", wait_for_selector)
            page.wait_for_selector(wait_for_selector, timeout=limit)
        return page.content()

    def _save_content_to_json(self, source: str, html_content: str, output: str) -> str:
        record = self._convert_to_dict(source, html_content)
        return save_to_json(record, output, generate_filename_from_url(source))

    def _convert_to_dict(self, url: str, html_content: str) -> Dict[str, Any]:
        metadata = ElementMetadata(source=url, source_type=HTML,
                                   loaded_datetime=datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"))
        return {"element_metadata": metadata.model_dump(), "content": html_content}

    def _cleanup_file_on_error(self, saved_path: Optional[Path]) -> None:
        if saved_path is None or not saved_path.exists():
            return
        try:
            saved_path.unlink()
            self.logger.debug("Cleaned up file on error: %s", saved_path)
        except Exception as error:
            self.logger.warning("Failed to clean up file %s: %s", saved_path, str(error))

    def _cleanup_playwright_resources(self, resources: Dict[str, Any]) -> None:
        # Page, context, browser, then the automation driver: our client has
        # none, so that entry is absent unless a subclass's set-up adds one.
        cleanup_order = [("page", "close"), ("context", "close"), ("browser", "close"), ("playwright", "stop")]
        for key, operation in cleanup_order:
            resource = resources.get(key)
            if not resource:
                continue
            try:
                getattr(resource, operation)()
            except Exception as error:
                self.logger.warning("Failed to %s %s: %s", operation, key, str(error))
