"""The Zyte page spider as Python sees it: a crawl through a loopback
stand-in of the Zyte API (pages, service errors, the key rule), the key kept
out of the logs, and the class with its table and pipelines."""
import base64
import importlib
import json
import logging

import pytest

from loopback_http import QuietHandler, serve
from vorn_tessary.downloader.html.exception import ZyteApiKeyNotProvidedException
from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url
from vorn_tessary.downloader.html.scraper.scraper import spiders
from vorn_tessary.downloader.html.scraper.scraper.spiders import ScrapeSpider, ZyteScrapeSpider

KEY = "zk-test-7c1d"
SITE = "https://shop.example"
# What the service answers for each page URL: the site's status, headers
# and the rendered page; or the service's own error (status, problem).
PAGES = {
    SITE + "/": (200, [("Content-Type", "text/html")], "<p>caf\u00e9</p>"),
    SITE + "/doc": (200, [("Content-Type", "application/pdf")], "%PDF-1.7"),
    SITE + "/empty": (200, [], ""),
    SITE + "/gone": (404, [("Content-Type", "text/html")], "not here"),
}
ERRORS = {
    SITE + "/refused": (422, {"type": "/request/unprocessable", "title": "Unprocessable", "status": 422,
                              "detail": "Incompatible parameters."}),
}


class _ZyteApi(QuietHandler):
    received = []

    def do_POST(self):
        params = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        self.received.append((self.path, self.headers.get("Authorization"), params))
        url = params["url"]
        if self.path != "/v1/extract":
            status, answer = 404, {"status": 404}
        elif url in ERRORS:
            status, answer = ERRORS[url]
        elif url in PAGES:
            code, headers, page = PAGES[url]
            status, answer = 200, {"url": url, "statusCode": code,
                                   "httpResponseHeaders": [{"name": n, "value": v} for n, v in headers]}
            if params.get("browserHtml"):
                answer["browserHtml"] = page
            else:
                answer["httpResponseBody"] = base64.b64encode(page.encode()).decode()
        else:
            status, answer = 520, {"type": "/download/temporary-error", "status": 520}
        self.reply(status, "application/json", json.dumps(answer).encode())

    def do_GET(self):  # the connectivity probe
        self.send_response(204)
        self.end_headers()


@pytest.fixture(scope="module")
def zyte_api():
    server, url = serve(_ZyteApi)
    set_connectivity_probe_url(url + "/probe")
    yield url + "/v1/"
    server.shutdown()


def settings_for(api_url, **more):
    return dict({"ZYTE_API_URL": api_url, "AUTOTHROTTLE_ENABLED": False, "LOG_LEVEL": "DEBUG"}, **more)


def test_a_crawl_reports_each_rendered_page_and_drops_failed_ones(zyte_api, caplog):
    _ZyteApi.received.clear()
    caplog.set_level(logging.DEBUG)
    urls = [SITE + "/", SITE + "/doc", SITE + "/empty", SITE + "/gone", SITE + "/refused", SITE + "/down"]
    run = WebScraperExecutor(urls, spider_type=ZyteScrapeSpider, zyte_api_key=KEY,
                             custom_settings=settings_for(zyte_api, ZYTE_API_KEY="overridden"))
    # Every body whatever its type; an empty one is not kept; the site's 404,
    # the service's refusal and its temporary error (after two retries) end
    # their pages without a report.
    assert sorted(run.get_url_content_pairs()) == [
        (SITE + "/", "<p>caf\u00e9</p>".encode()), (SITE + "/doc", b"%PDF-1.7")]
    calls = [(path, params["url"]) for path, _, params in _ZyteApi.received]
    assert sorted(calls) == sorted(("/v1/extract", url) for url in urls + [SITE + "/down"] * 2)
    basic = "Basic " + base64.b64encode((KEY + ":").encode()).decode()
    assert {auth for _, auth, _ in _ZyteApi.received} == {basic}
    assert all(params == {"url": params["url"], "httpResponseHeaders": True, "browserHtml": True}
               for _, _, params in _ZyteApi.received)
    logged = "\n".join(r.getMessage() for r in caplog.records)
    assert "Incompatible parameters." in logged
    assert KEY not in logged and basic.split()[1] not in logged


def test_the_key_is_required_of_the_zyte_spider_itself_only(zyte_api):
    _ZyteApi.received.clear()
    for options in ({}, {"zyte_api_key": None}):
        with pytest.raises(ZyteApiKeyNotProvidedException, match="Zyte API Key not provided."):
            WebScraperExecutor([SITE + "/"], spider_type=ZyteScrapeSpider, **options).get_url_content_pairs()

    class Keyless(ZyteScrapeSpider):
        pass

    # A subclass runs without a key; with none, nothing reaches the service.
    run = WebScraperExecutor([SITE + "/"], spider_type=Keyless, custom_settings=settings_for(zyte_api))
    assert run.get_url_content_pairs() == []
    assert _ZyteApi.received == []


def test_a_subclass_hook_replaces_the_native_one_and_can_call_it(zyte_api):
    seen = []

    class Titles(ZyteScrapeSpider):
        def parse(self, response, **kwargs):
            seen.append((response.url, response.meta["zyte_api_automap"]))
            if response.url.endswith("/doc"):
                super().parse(response)

    run = WebScraperExecutor([SITE + "/doc", SITE + "/"], spider_type=Titles, zyte_api_key=KEY,
                             custom_settings=settings_for(zyte_api, CONCURRENT_REQUESTS=1))
    assert run.get_url_content_pairs() == [(SITE + "/doc", b"%PDF-1.7")]
    assert seen == [(SITE + "/doc", {"browserHtml": True}), (SITE + "/", {"browserHtml": True})]


def test_the_class_its_table_and_the_pipelines_it_names():
    assert issubclass(ZyteScrapeSpider, ScrapeSpider) and ZyteScrapeSpider.name == "zyte_scrape_spider"
    assert spiders.__all__.index("ZyteScrapeSpider") == spiders.__all__.index("PlaywrightScrapeSpider") + 1
    table = ZyteScrapeSpider.custom_settings
    assert list(table) == [
        "LOG_LEVEL", "ITEM_PIPELINES", "DOWNLOAD_HANDLERS", "DOWNLOADER_MIDDLEWARES",
        "REQUEST_FINGERPRINTER_CLASS", "ZYTE_API_TRANSPARENT_MODE", "ZYTE_API_EXPERIMENTAL_COOKIES_ENABLED",
        "SCHEDULER_PRIORITY_QUEUE", "CONCURRENT_REQUESTS", "AUTOTHROTTLE_ENABLED",
        "AUTOTHROTTLE_TARGET_CONCURRENCY", "DNS_TIMEOUT", "RETRY_TIMES", "FEED_EXPORT_ENCODING",
        "FILE_DIRECTORY_NAME"]
    assert table["DOWNLOAD_HANDLERS"] == {"http": "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler",
                                          "https": "scrapy_zyte_api.ScrapyZyteAPIDownloadHandler"}
    assert (table["CONCURRENT_REQUESTS"], table["AUTOTHROTTLE_TARGET_CONCURRENCY"], table["RETRY_TIMES"]) == (100, 3, 2)
    assert "ZYTE_API_KEY" not in table and "ZYTE_API_KEY" not in ScrapeSpider.custom_settings
    # The pipelines sit at the paths the table names, below the crawl runner's package.
    for path, order in zip(table["ITEM_PIPELINES"], (300, 400)):
        assert table["ITEM_PIPELINES"][path] == order
        module, name = path.rsplit(".", 1)
        assert isinstance(getattr(importlib.import_module("vorn_tessary.downloader.html.scraper." + module), name), type)
