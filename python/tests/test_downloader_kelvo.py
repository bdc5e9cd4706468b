"""The KelvoCrawl downloaders against a loopback stand-in of the service."""
import http.server
import json
import logging
import os
import threading
from urllib.parse import parse_qsl, urlsplit

import pytest

from vorn_tessary.downloader import KelvoCrawlDownloader, KelvoCrawlScrapeDownloader
from vorn_tessary.downloader.exceptions import InvalidInputError
from vorn_tessary.exceptions import RequestFailedError
from vorn_tessary.utils import url_guard

DATES = {"start_date": "2024-01-01T00:00:00Z", "end_date": "2024-01-02T00:00:00Z"}


class Service:
    """Answers each request with the next (status, body, headers) of a script
    (the last one repeats) and records what it was asked; a subclass may
    choose the answers otherwise."""

    def __init__(self, *answers):
        self.answers = list(answers)
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                length = int(self.headers.get("Content-Length") or 0)
                asked = (self.command, self.path, dict(self.headers), self.rfile.read(length))
                outer.requests.append(asked)
                status, body, headers = outer.choose(*asked)
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                self.wfile.write(body)

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_port}"

    def choose(self, method, path, headers, body):
        return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def quiet(downloader):
    downloader._retry_executor.sleep = lambda seconds: None
    return downloader


ANSWER = {"data": [{"url": "https://a.b/é", "n": 1.5}], "metadata": {"page": 0}}


def test_crawl_data_is_fetched_with_the_query_and_written_as_json_dump_writes(tmp_path, caplog):
    with Service((429, b"{}", []), (200, json.dumps(ANSWER).encode(), [])) as service, \
            caplog.at_level(logging.INFO):
        d = quiet(KelvoCrawlDownloader(service.url + "/api/v1/data", api_key="k-123"))
        paths = d.download(" A.b, C-d,", str(tmp_path / "x" / "y"), page=0, queries="", schema=None,
                           unknown="ignored", **DATES)
    (path,) = paths
    name = os.path.basename(path)
    assert name.startswith("kelvo_crawl__a_b_c_d__") and name.endswith(".json") and len(name) == 22 + 36 + 5
    with open(path, encoding="ascii") as f:
        assert f.read() == json.dumps(ANSWER, indent=2)
    method, target, headers, _ = service.requests[-1]
    parts = urlsplit(target)
    assert (method, parts.path, headers["x-api-key"]) == ("GET", "/api/v1/data", "k-123")
    assert parse_qsl(parts.query, keep_blank_values=True) == [
        ("start_date", DATES["start_date"]), ("end_date", DATES["end_date"]), ("domains", " A.b, C-d,"),
        ("queries", ""), ("page", "0")]
    assert len(service.requests) == 2
    assert all("k-123" not in r.getMessage() for r in caplog.records)


@pytest.mark.parametrize("answers, reason, requests", [
    ([(503, b"{}", [])], "HTTP 503", 4),
    ([(401, b"{}", [])], "HTTP 401", 1),
    ([(200, b"<html>", [])], "JSONDecodeError", 1),
    ([(200, b"[" * 1200 + b"]" * 1200, [])], "JSONDecodeError", 1),
    ([(302, b"", [("Location", "/loop")])], "TooManyRedirects", 31),  # one attempt, 30 redirects
])
def test_failed_requests_write_nothing(tmp_path, answers, reason, requests):
    with Service(*answers) as service:
        d = quiet(KelvoCrawlDownloader(service.url + "/api/v1/data"))
        with pytest.raises(RequestFailedError) as info:
            d.download("a.b", str(tmp_path / "out"), **DATES)
        assert len(service.requests) == requests
        assert "x-api-key" not in service.requests[0][2]
    assert str(info.value) == (f"The request to Kelvo Crawl failed ({reason}). Please try again, or contact "
                               "support if it keeps failing.")
    assert not (tmp_path / "out").exists()


@pytest.mark.parametrize("options, named", [
    ({}, "start_date and end_date"),
    ({"start_date": "2024-01-01T00:00:00Z", "end_date": ""}, "end_date"),
])
def test_missing_dates_are_invalid_input(tmp_path, options, named):
    d = KelvoCrawlDownloader("http://127.0.0.1:9/api/v1/data")
    with pytest.raises(InvalidInputError, match=f"^Kelvo Crawl download is missing {named}. Please provide both"):
        d.download("a.b", str(tmp_path / "out"), **options)
    assert not (tmp_path / "out").exists()


def test_redirects_to_another_host_are_guarded_and_lose_the_api_key(tmp_path):
    with Service((200, b"[1]", [])) as other:
        other_url = other.url.replace("127.0.0.1", "localhost")
        with Service((307, b"", [("Location", other_url + "/moved")])) as service:
            d = quiet(KelvoCrawlDownloader(service.url + "/api/v1/data", api_key="k-123"))
            # A private address that the caller did not name is refused.
            with pytest.raises(RequestFailedError, match=r"\(InvalidURL\)"):
                d.download("a.b", str(tmp_path / "refused"), **DATES)
            assert not other.requests and not (tmp_path / "refused").exists()
            url_guard.set_allowed_hosts(["localhost"])
            try:
                (path,) = d.download("a.b", str(tmp_path), **DATES)
            finally:
                url_guard.set_allowed_hosts([])
        assert service.requests[0][2]["x-api-key"] == "k-123"
        assert "x-api-key" not in other.requests[0][2]
    assert open(path).read() == "[\n  1\n]"


def test_a_page_is_scraped_by_the_chosen_endpoint_and_saved_with_its_metadata(tmp_path, caplog):
    answer = {"title": "Ünïcode", "items": [1, 2]}
    with Service((200, json.dumps(answer).encode(), [])) as service, caplog.at_level(logging.INFO):
        d = quiet(KelvoCrawlScrapeDownloader(service.url + "/api/v1/scrape", service.url + "/api/v1/general-scrape",
                                             api_key="k-9"))
        (path,) = d.download("https://a.b/p", str(tmp_path) + "//x/.", use_general_scraper=True, cache=False,
                             schema=["title", "body", "title"], response_type="article", other=1)
        (plain,) = d.download("https://a.b/q", str(tmp_path), use_general_scraper=False)
    general, standard = service.requests
    assert (general[0], urlsplit(general[1]).path, standard[1]) == ("POST", "/api/v1/general-scrape", "/api/v1/scrape")
    assert json.loads(general[3]) == {"url": "https://a.b/p", "response_type": "article",
                                      "schema": {"title": "string", "body": "string"}, "cache": False}
    assert list(json.loads(general[3])) == ["url", "response_type", "schema", "cache"]
    assert json.loads(standard[3]) == {"url": "https://a.b/q"} and general[2]["x-api-key"] == "k-9"
    assert path == os.path.join(str(tmp_path), "x", os.path.basename(path))
    assert os.path.basename(path).startswith("kelvo_crawl_scrape_")
    text = open(path, encoding="ascii").read()
    saved = json.loads(text)
    assert list(saved) == ["element_metadata", "kelvo_crawl_scrape_result"]
    assert saved["kelvo_crawl_scrape_result"] == answer
    assert list(saved["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert saved["element_metadata"]["source_type"] == "html"
    assert text == json.dumps(saved, indent=2)
    assert os.path.exists(plain)


@pytest.mark.parametrize("options, message", [
    ({}, "use_general_scraper must be True or False, got None. "),
    ({"use_general_scraper": "true"}, "use_general_scraper must be True or False, got 'true'. "),
    ({"use_general_scraper": 1}, "use_general_scraper must be True or False, got 1. "),
    ({"use_general_scraper": False, "cache": False, "response_type": ""},
     "response_type, cache can only be used with the general scraper. "),
])
def test_scraper_choice_is_checked_before_anything_is_sent(tmp_path, options, message):
    d = KelvoCrawlScrapeDownloader("http://127.0.0.1:9/s", "http://127.0.0.1:9/g")
    with pytest.raises(InvalidInputError) as info:
        d.download("https://a.b", str(tmp_path / "out"), **options)
    assert str(info.value).startswith(message)
    assert not (tmp_path / "out").exists()
