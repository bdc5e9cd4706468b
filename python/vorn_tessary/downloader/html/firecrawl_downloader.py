"""HTMLFirecrawlDownloader: one web page scraped by the Firecrawl service and
saved as a page JSON record."""
import datetime
import json
from typing import Any, Dict, List, Optional

from vorn_core.logging import LoggerManager
from vorn_tessary._native import downloader as _downloader
from vorn_tessary.downloader.base_downloader import BaseDownloader
from vorn_tessary.downloader.html.utils import generate_filename_from_url
from vorn_tessary.model.element_metadata import HTML, ElementMetadata
from vorn_tessary.utils.file_utils import save_to_json

DEFAULT_API_URL = "https://api.firecrawl.dev"

# The longest answer kept; a longer one fails the scrape (RequestException).
MAX_ANSWER_BYTES = 64 << 20

# The longest one scrape waits for the service, in seconds, however slowly it answers (ReadTimeout).
DEFAULT_DEADLINE = 120.0


class ScrapeResult:
    """The service's answer for one page: its fields under the service's names."""

    def __init__(self, fields: Dict[str, Any]):
        self._fields = fields

    def model_dump(self, exclude_none: bool = False) -> Dict[str, Any]:
        """The fields as a mapping, without those whose value is None when asked."""
        return {k: v for k, v in self._fields.items() if not (exclude_none and v is None)}


class FirecrawlClient:
    """A thin client of the service's scrape operation (POST /v1/scrape)."""

    def __init__(self, api_key: Optional[str] = None, api_url: Optional[str] = None):
        if not api_key:
            raise ValueError("No API key provided")
        self.api_url = (api_url or DEFAULT_API_URL).rstrip("/")
        self._api_key = api_key
        self._client = _downloader.ServiceClient()

    def scrape(self, url: str, **options: Any) -> ScrapeResult:
        """Scrapes `url` with the options as the request's fields; raises the
        vorn_tessary.utils.http_errors classes when the request fails and
        RuntimeError when the service reports a failure."""
        headers = [("Content-Type", "application/json"), ("Authorization", f"Bearer {self._api_key}")]
        answer = self._client.fetch_json("POST", self.api_url + "/v1/scrape", headers, {"url": url, **options},
                                         None, DEFAULT_DEADLINE, MAX_ANSWER_BYTES).to_python()
        if not isinstance(answer, dict) or not answer.get("success"):
            error = answer.get("error") if isinstance(answer, dict) else None
            # The service's own words may quote the key it was sent.
            raise RuntimeError(_downloader.redact_secrets(
                f"Failed to scrape URL {url!r}: {error or 'the service reported no success'}", [self._api_key]))
        data = answer.get("data")
        return ScrapeResult(data if isinstance(data, dict) else {})


class HTMLFirecrawlDownloader(BaseDownloader):
    """Gets one web page through the Firecrawl service and saves its answer as a page JSON record."""

    def __init__(self, api_key: str, api_url: Optional[str] = None):
        self.logger = LoggerManager().get_logger(type(self).__name__)
        client_options = {"api_key": api_key}
        if isinstance(api_url, str) and api_url:
            client_options["api_url"] = api_url
        self.firecrawl_instance = FirecrawlClient(**client_options)

    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Scrapes `source` (every option goes to the service; "formats"
        defaults to ["html"]) and writes one record into `output`; answers
        [its path]."""
        if "formats" not in kwargs:
            kwargs["formats"] = ["html"]
        response = self.firecrawl_instance.scrape(source, **kwargs)
        cleaned = self._clean_firecrawl_response(response)
        metadata = ElementMetadata(source=source, source_type=HTML,
                                   loaded_datetime=datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"))
        cleaned["element_metadata"] = metadata.model_dump()
        processed = self._set_content_from_formats(cleaned, kwargs["formats"])
        return [save_to_json(processed, output, generate_filename_from_url(source))]

    def _clean_firecrawl_response(self, response: Any) -> Dict[str, Any]:
        """The result's non-null fields that JSON can hold; any other field is dropped."""
        out: Dict[str, Any] = {}
        for name, value in response.model_dump(exclude_none=True).items():
            try:
                json.dumps(value)
            except (TypeError, ValueError):
                continue
            out[name] = value
        return out

    def _set_content_from_formats(self, result: Dict[str, Any], formats: Any) -> Dict[str, Any]:
        """A copy of `result` with the requested page HTML ("html", else "rawHtml") moved to "content"."""
        updated = dict(result)
        for name in ("html", "rawHtml"):
            if name in formats and name in updated:
                updated["content"] = updated.pop(name)
                break
        return updated
