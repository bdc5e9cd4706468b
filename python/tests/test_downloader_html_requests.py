"""RequestsDownloader against loopback servers of its own."""
import json
import logging
import os
import re
import socket
import time

import pytest

from test_downloader_direct import Server, answer, redirect_to
from vorn_tessary.downloader.html import RequestsDownloader
from vorn_tessary.exceptions import RequestFailedError, UnexpectedError

PAGE = "<html><h1>Caf\u00e9 \U0001F600</h1></html>".encode() + b"\xff\xfe tail"


def fetch(downloader, tmp_path, *steps, **options):
    server = Server(*steps)
    try:
        paths = downloader.download(server.url + "/a/page?x=1", str(tmp_path / "out" / "deep"), **options)
    finally:
        server.close()
    return server.url + "/a/page?x=1", paths, server.requests


def test_defaults_and_one_adapter_for_both_schemes():
    d = RequestsDownloader()
    assert (d.max_retries, d.timeout, d.proxies) == (3, None, None)
    adapter = d.session.adapters["http://"]
    assert d.session.adapters["https://"] is adapter
    retry = adapter.max_retries
    assert (retry.total, retry.status_forcelist, retry.allowed_methods, retry.backoff_factor) == (
        3, [429, 500, 502, 503, 504], ["GET", "HEAD"], 1)


class PythonRecord(RequestsDownloader):
    """Builds the record in Python: the native writer must write the same."""

    def _convert_to_json(self, url, html_content):
        return super()._convert_to_json(url, html_content)


@pytest.mark.parametrize("cls", [RequestsDownloader, PythonRecord])
@pytest.mark.parametrize("steps", [
    [answer(200, PAGE, [("Content-Type", "text/html; charset=latin-1")])],
    [redirect_to("/elsewhere"), answer(200, PAGE)],  # the record keeps the URL asked for
])
def test_a_page_becomes_one_record(tmp_path, steps, cls):
    url, paths, _ = fetch(cls(), tmp_path, *steps)
    assert len(paths) == 1 and os.path.dirname(paths[0]) == str(tmp_path / "out" / "deep")
    stem = re.sub(r"^http_127\.0\.0\.1_\d+_a_page_x=1_[0-9a-f]{8}\.json$", "", os.path.basename(paths[0]))
    assert stem == ""
    text = open(paths[0], encoding="ascii").read()
    record = json.loads(text)
    assert list(record) == ["element_metadata", "content"]
    assert list(record["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert record["element_metadata"]["source"] == url and record["element_metadata"]["source_type"] == "html"
    assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", record["element_metadata"]["loaded_datetime"])
    assert record["content"] == "<html><h1>Caf\u00e9 \U0001F600</h1></html> tail"  # bad bytes dropped
    assert text == json.dumps(record, indent=4, ensure_ascii=True)


@pytest.mark.parametrize("steps, options, reason, attempts", [
    ([answer(404, b"gone")], {}, "HTTP 404", 1),
    ([answer(503)], {"max_retries": 1}, "RetryError", 2),
    ([answer(503)], {"max_retries": 0}, "RetryError", 1),
    ([redirect_to("/a/page?x=1")], {}, "TooManyRedirects", 31),
])
def test_failures_end_in_request_failed_with_the_reason_and_no_file(tmp_path, caplog, steps, options, reason,
                                                                    attempts):
    with caplog.at_level(logging.WARNING), pytest.raises(RequestFailedError) as info:
        url, _, _ = fetch(RequestsDownloader(), tmp_path, *steps, **options)
    server_url = re.search(r"'(http://[^']*)'", str(info.value)).group(1)
    assert str(info.value) == (f"Could not download '{server_url}' ({reason}). Please check the URL and try again, "
                               "or contact support if it keeps failing.")
    assert info.value.debug_info["component"] == "RequestsDownloader"
    assert any(r.getMessage().startswith("Failed to download the web page: ") for r in caplog.records)
    assert not (tmp_path / "out").exists()


def test_unsendable_and_unreachable_urls_name_the_failure(tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # closed again before the request
    d = RequestsDownloader(max_retries=0)
    for source, reason in [("example.com/page", "MissingSchema"), ("ftp://example.com/x", "InvalidSchema"),
                           (f"http://127.0.0.1:{port}/", "ConnectionError")]:
        with pytest.raises(RequestFailedError, match=re.escape(f"({reason})")):
            d.download(source, str(tmp_path))


def test_the_session_sends_back_the_cookies_servers_set(tmp_path):
    d = RequestsDownloader()
    _, _, first = fetch(d, tmp_path, answer(200, b"a", [("Set-Cookie", "sid=42; Path=/")]))
    _, _, second = fetch(d, tmp_path, answer(200, b"b"))  # another server on the same host
    assert "Cookie" not in first[0] and second[0]["Cookie"] == "sid=42"
    _, _, fresh = fetch(RequestsDownloader(), tmp_path, answer(200, b"c"))
    assert "Cookie" not in fresh[0]


def test_a_call_budget_holds_for_that_call_only(tmp_path):
    d = RequestsDownloader(max_retries=0)
    session = d.session
    _, paths, requests = fetch(d, tmp_path, answer(503), answer(200, b"ok"), max_retries=1)
    assert len(requests) == 2 and json.load(open(paths[0]))["content"] == "ok"
    assert d.max_retries == 0 and d.session is session
    with pytest.raises(RequestFailedError, match=r"\(RetryError\)"):
        fetch(d, tmp_path, answer(503), answer(200, b"ok"))


def test_an_output_path_naming_a_file_is_unexpected(tmp_path):
    target = tmp_path / "file"
    target.write_text("x")
    server = Server(answer(200, b"<p>"))
    try:
        with pytest.raises(UnexpectedError):
            RequestsDownloader().download(server.url + "/", str(target))
    finally:
        server.close()


def test_a_call_timeout_of_none_waits_for_that_call_only(tmp_path):
    def late(h):
        time.sleep(0.6)
        answer(200, b"late")(h)

    d = RequestsDownloader(max_retries=0, timeout=0.2)
    _, paths, _ = fetch(d, tmp_path, late, timeout=None)
    assert json.load(open(paths[0]))["content"] == "late"
    # A read time-out with the retries spent is a ConnectionError, as requests names it.
    with pytest.raises(RequestFailedError, match=r"\(ConnectionError\)"):
        fetch(d, tmp_path, silent)
    assert d.timeout == 0.2


def silent(h):
    # Accepts and never answers: only the client's time-out ends the wait.
    h.rfile.read(1)


def test_a_silent_server_is_not_waited_on_for_ever_by_default(tmp_path, monkeypatch):
    from vorn_tessary.downloader.html import requests_downloader
    assert requests_downloader.DEFAULT_TIMEOUT == 60
    monkeypatch.setattr(requests_downloader, "DEFAULT_TIMEOUT", 0.3)
    with pytest.raises(RequestFailedError, match=r"\(ConnectionError\)"):
        fetch(RequestsDownloader(max_retries=0), tmp_path, silent)
    assert not os.path.exists(tmp_path / "out")


def endless(h):
    h.send_response(200)
    h.end_headers()  # no length: the body ends when the connection does
    chunk = b"<p>" * 21846
    try:
        while True:
            h.wfile.write(chunk)
    except OSError:
        pass
    h.close_connection = True


@pytest.mark.parametrize("build, options, limit", [
    ({}, {}, 64 << 20),                            # the default, as the crawl engine's
    ({"max_page_bytes": 100000}, {}, 100000),      # the instance's setting
    ({}, {"max_page_bytes": 5000}, 5000),          # this call's
])
def test_a_page_past_its_byte_limit_fails_without_a_record(tmp_path, build, options, limit):
    d = RequestsDownloader(max_retries=0, **build)
    with pytest.raises(RequestFailedError, match=r"\(RequestException\)") as info:
        fetch(d, tmp_path, endless, **options)
    assert f"longer than the limit of {limit} bytes" in str(info.value.__cause__)
    assert not os.path.exists(tmp_path / "out")
    assert d.max_page_bytes == build.get("max_page_bytes", 64 << 20)
