"""HTMLDownloader: web pages fetched through the crawler and saved as page
JSON records, for one URL, a URL list, a link-following crawl or a sitemap
crawl; or a sitemap's page URLs listed in one text file."""
import copy
import datetime
import os
from typing import Any, Callable, Dict, List, Optional, Union

from vorn_core.logging import LoggerManager
from vorn_tessary._native import downloader_html as _native
from vorn_tessary.downloader.base_downloader import BaseDownloader
from vorn_tessary.downloader.html.exception import ItemScrapeFailedException
from vorn_tessary.downloader.html.utils import generate_filename_from_url, is_valid_url
from vorn_tessary.model.element_metadata import HTML, ElementMetadata
from vorn_tessary.utils.file_utils import create_full_path, save_file, save_to_json


def _web_scraper_executor() -> Any:
    # Imported on first use: the crawler's packages import the scrape
    # exceptions of this package.
    from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
    return WebScraperExecutor


def _default_spider(name: str) -> Any:
    from vorn_tessary.downloader.html.scraper.scraper import spiders
    return getattr(spiders, name)


class HTMLDownloader(BaseDownloader):
    """Fetches pages through the crawler (WebScraperExecutor) and saves each one as a page JSON record."""

    URL_INDEX = 0
    CONTENT_INDEX = 1

    def __init__(self, **kwargs: Any):
        self.kwargs = kwargs
        self.logger = LoggerManager().get_logger(type(self).__name__)

    def _convert_to_json(self, url: str, html_content: bytes, include_markdown: bool = False) -> Dict[str, Any]:
        """The page record: element_metadata (url, "html", the time now),
        content (the body decoded as UTF-8, invalid bytes dropped) and, when
        asked, markdown."""
        metadata = ElementMetadata(source=url, source_type=HTML,
                                   loaded_datetime=datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S"))
        record = {"element_metadata": metadata.model_dump(), "content": html_content.decode("utf-8", errors="ignore")}
        if include_markdown:
            record["markdown"] = _native.html_to_markdown(record["content"])
        return record

    def _save_web_content(self, url: str, html_content: bytes, output: str, include_markdown: bool = False) -> str:
        """Writes the record of one page into `output` (made when missing); answers its path."""
        if not include_markdown and type(self)._convert_to_json is HTMLDownloader._convert_to_json:
            # The same record, written natively without the GIL.
            return _native.write_page_record(url, html_content, os.fspath(output))
        record = self._convert_to_json(url, html_content, include_markdown)
        return save_to_json(record, output, generate_filename_from_url(url))

    def download(self, source: str, output: str, **kwargs: Any) -> List[str]:
        """Downloads the page at `source`; answers [path of its record].

        Raises ItemScrapeFailedException for a source that is not a URL, a
        crawl that reports no page, or a first page that failed."""
        if not is_valid_url(source):
            raise ItemScrapeFailedException("The provided source does not appear to be a valid URL.")
        options = self._call_options(kwargs)
        pairs = self._crawl(source, options)
        if not pairs:
            raise ItemScrapeFailedException("Failed to download web content.")
        url, item = pairs[0][self.URL_INDEX], pairs[0][self.CONTENT_INDEX]
        if isinstance(item, BaseException):
            raise ItemScrapeFailedException(f"Failed to download web content from {url} due to {item}")
        return [self._save_web_content(url, item, output, include_markdown=options.get("include_markdown", False))]

    def download_from_multiple_urls(self, urls: List[str], output: str = ".", **kwargs: Any) -> List[str]:
        """Crawls from the given URLs; answers the paths of the records written.
        A page that failed is logged at WARNING and skipped.

        Each record is written as its page arrives, so a crawl that ends
        early (Ctrl-C, a failed write) leaves the records of the pages it
        fetched, and no page is held until the crawl ends. A page reported
        again replaces its record; one whose last report is an error has none."""
        options = self._call_options(kwargs)
        include_markdown = options.get("include_markdown", False)
        # URL -> its record's path, or the error it ended in; in the order of first report.
        outcomes: Dict[str, Union[str, BaseException]] = {}

        def take(url: str, item: Any) -> None:
            earlier = outcomes.get(url)
            if isinstance(earlier, str):
                os.remove(earlier)
            outcomes[url] = item if isinstance(item, BaseException) else self._save_web_content(
                url, item, output, include_markdown=include_markdown)

        self._crawl_each(urls, options, take)
        paths: List[str] = []
        for url, outcome in outcomes.items():
            if isinstance(outcome, BaseException):
                self.logger.warning("Failed to download web content from " + url + ": " + str(outcome))
            else:
                paths.append(outcome)
        return paths

    def download_crawl(self, urls: Union[List[str], str], output: str = ".", spider_type: Optional[Any] = None,
                       **kwargs: Any) -> List[str]:
        """A link-following crawl (CrawlBaseSpider unless another spider is named)."""
        return self._spider_crawl(urls, output, spider_type, "CrawlBaseSpider", kwargs)

    def download_sitemap(self, urls: Union[List[str], str], output: str = ".", spider_type: Optional[Any] = None,
                         **kwargs: Any) -> List[str]:
        """A sitemap crawl (CrawlSitemapSpider unless another spider is named)."""
        return self._spider_crawl(urls, output, spider_type, "CrawlSitemapSpider", kwargs)

    def download_sitemap_links(self, urls: Union[List[str], str], output: str = ".",
                               spider_type: Optional[Any] = None) -> None:
        """Writes the page URLs a sitemap link crawl reports (CrawlSitemapLinkSpider
        unless another spider is named) into <output>/<end time>_sitemap_links.txt,
        one a line. `output` must exist."""
        options = copy.deepcopy(self.kwargs)
        self._choose_spider(options, spider_type, "CrawlSitemapLinkSpider")
        links = [pair[self.URL_INDEX] for pair in self._crawl(urls, options)]
        stem = datetime.datetime.now().strftime("%Y_%m_%d_%H_%M_%S") + "_sitemap_links"
        path = create_full_path(output, stem, "txt")
        # A second list finished within the same second keeps the first one.
        number = 1
        while os.path.lexists(path):
            number += 1
            path = create_full_path(output, f"{stem}_{number}", "txt")
        save_file("\n".join(links), path)

    def _call_options(self, call_options: Dict[str, Any]) -> Dict[str, Any]:
        options = copy.deepcopy(self.kwargs)
        for name, value in call_options.items():
            options[name] = value
        return options

    def _choose_spider(self, options: Dict[str, Any], spider_type: Optional[Any], default: str) -> None:
        if spider_type is not None:
            options["spider_type"] = spider_type
        if options.get("spider_type") is None:
            options["spider_type"] = _default_spider(default)

    def _spider_crawl(self, urls: Union[List[str], str], output: str, spider_type: Optional[Any], default: str,
                      call_options: Dict[str, Any]) -> List[str]:
        options = self._call_options(call_options)
        self._choose_spider(options, spider_type, default)
        if isinstance(urls, str):
            urls = [urls]
        return self.download_from_multiple_urls(urls, output, **options)

    def _crawl(self, urls: Union[List[str], str], options: Dict[str, Any]) -> List[Any]:
        return _web_scraper_executor()(urls, **options).get_url_content_pairs()

    def _crawl_each(self, urls: Union[List[str], str], options: Dict[str, Any],
                    take: Callable[[str, Any], None]) -> None:
        """Calls take(url, item) for each report of the crawl as it arrives
        (after the crawl, for a subclass's own _crawl)."""
        if type(self)._crawl is HTMLDownloader._crawl:
            executor = _web_scraper_executor()(urls, **options)
            if hasattr(executor, "_crawl_into"):
                executor._crawl_into(take)
                return
            pairs = executor.get_url_content_pairs()
        else:
            pairs = self._crawl(urls, options)
        for url, item in pairs:
            take(url, item)
