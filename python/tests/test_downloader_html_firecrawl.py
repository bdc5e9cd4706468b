"""HTMLFirecrawlDownloader against a loopback fake of the scrape service."""
import json
import os

import pytest

from test_downloader_kelvo import Service
from test_downloader_search import trickling_service
from vorn_tessary.downloader.html import HTMLFirecrawlDownloader, firecrawl_downloader
from vorn_tessary.utils import http_errors
from vorn_tessary.utils.http_errors import HTTPError


def service(data, status=200):
    """A loopback stand-in of the scrape service answering {"success": true, "data": data}."""
    return Service((status, json.dumps({"success": True, "data": data}).encode(),
                    [("Content-Type", "application/json")]))


DATA = {"markdown": "# T", "html": "<h1>T</h1>", "rawHtml": "<html><h1>T</h1></html>", "screenshot": None,
        "metadata": {"title": "T", "statusCode": 200}}


@pytest.mark.parametrize("options, returned, want_content, want_keys", [
    ({}, DATA, "<h1>T</h1>", ["markdown", "rawHtml", "metadata", "element_metadata", "content"]),
    ({"formats": ["rawHtml"]}, DATA, "<html><h1>T</h1></html>", ["markdown", "html", "metadata",
                                                                  "element_metadata", "content"]),
    ({"formats": ["html", "rawHtml"]}, {"rawHtml": "<r>"}, "<r>", ["element_metadata", "content"]),
    ({"formats": ["markdown"]}, DATA, None, ["markdown", "html", "rawHtml", "metadata", "element_metadata"]),
])
def test_the_requested_html_becomes_content(tmp_path, options, returned, want_content, want_keys):
    with service(returned) as fake:
        d = HTMLFirecrawlDownloader(api_key="k", api_url=fake.url)
        paths = d.download("https://example.com/a?b", str(tmp_path / "out"), onlyMainContent=True, **options)
    method, path, headers, body = fake.requests[0]
    assert (method, path, headers["Authorization"]) == ("POST", "/v1/scrape", "Bearer k")
    assert json.loads(body) == {"url": "https://example.com/a?b", "onlyMainContent": True,
                    "formats": options.get("formats", ["html"])}
    record = json.load(open(paths[0]))
    assert list(record) == want_keys and record.get("content") == want_content
    assert record["element_metadata"]["source"] == "https://example.com/a?b"
    assert record["element_metadata"]["source_type"] == "html"
    assert os.path.basename(paths[0]).startswith("https_example.com_a_b_")


def test_cleaning_drops_unencodable_fields_and_content_move_copies():
    d = HTMLFirecrawlDownloader(api_key="k", api_url="http://127.0.0.1:9")
    loop = []
    loop.append(loop)

    class Result:
        def model_dump(self, exclude_none=False):
            return {"a": 1, "b": {1, 2}, "c": loop, "d": [{"x": None}]}

    assert d._clean_firecrawl_response(Result()) == {"a": 1, "d": [{"x": None}]}
    given = {"content": "old", "html": "<p>", "z": 1}
    assert d._set_content_from_formats(given, ["html"]) == {"content": "<p>", "z": 1}
    assert list(d._set_content_from_formats(given, ["html"])) == ["content", "z"]
    assert given == {"content": "old", "html": "<p>", "z": 1}


@pytest.mark.parametrize("api_url", [None, ""])
def test_the_default_endpoint_stands_for_a_missing_url(api_url):
    assert HTMLFirecrawlDownloader(api_key="k", api_url=api_url).firecrawl_instance.api_url == \
        "https://api.firecrawl.dev"


def test_service_failures_reach_the_caller(tmp_path):
    with service({}, status=401) as fake, pytest.raises(HTTPError):
        HTMLFirecrawlDownloader(api_key="bad", api_url=fake.url).download("https://e.com", str(tmp_path))
    assert not list(tmp_path.iterdir())


def test_a_trickling_answer_meets_the_deadline_and_a_long_one_the_cap(tmp_path, monkeypatch):
    assert (firecrawl_downloader.DEFAULT_DEADLINE, firecrawl_downloader.MAX_ANSWER_BYTES) == (120, 64 << 20)
    monkeypatch.setattr(firecrawl_downloader, "DEFAULT_DEADLINE", 0.5)
    listener, stop = trickling_service()
    try:
        with pytest.raises(http_errors.ReadTimeout):
            HTMLFirecrawlDownloader(api_key="k", api_url="http://%s:%d" % listener.getsockname()).download(
                "https://e.com", str(tmp_path))
    finally:
        stop.set()
        listener.close()
    monkeypatch.setattr(firecrawl_downloader, "MAX_ANSWER_BYTES", 1000)
    with service({"html": "x" * 1000}) as fake, pytest.raises(http_errors.RequestException):
        HTMLFirecrawlDownloader(api_key="k", api_url=fake.url).download("https://e.com", str(tmp_path))
    assert not list(tmp_path.iterdir())


def test_a_key_the_service_echoes_stays_out_of_the_error(tmp_path):
    with Service((200, json.dumps({"success": False, "error": "bad key Bearer fc-12345678"}).encode(), [])) as fake:
        with pytest.raises(RuntimeError) as info:
            HTMLFirecrawlDownloader(api_key="fc-12345678", api_url=fake.url).download("https://e.com", str(tmp_path))
    assert "fc-12345678" not in str(info.value) and "bad key Bearer REDACTED" in str(info.value)
