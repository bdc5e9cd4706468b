"""KelvoSearchDownloader over the search SDK stand-in and a loopback service."""
import json
import logging
import os
import socket
import threading

import pytest

from kelvo_search_sdk.errors import HTTPStatusError
from kelvo_search_sdk.web import client as web_client
from test_downloader_kelvo import Service, quiet
from vorn_tessary.downloader import KelvoSearchDownloader, kelvo_search_downloader
from vorn_tessary.exceptions import RequestFailedError, UnexpectedError

PAGE = {"fetched_at": "2024-01-01T00:00:00Z", "source": "https://a.b", "metadata": {}, "markdown": "Ä",
        "json": None, "html": None}


def test_a_page_is_fetched_after_retries_and_saved_whole(tmp_path, caplog):
    with Service((503, b"{}", []), (429, b"{}", []), (200, json.dumps(PAGE).encode(), [])) as service, \
            caplog.at_level(logging.INFO):
        d = quiet(KelvoSearchDownloader(service.url, "t-secret", retry_config={"max_retries": 2}))
        (path,) = d.download("https://a.b", str(tmp_path / "a" / "b"), schema=["title", "price", "title"])
    method, target, headers, body = service.requests[-1]
    assert (method, target, headers["Authorization"]) == ("POST", "/v1/web/page", "Bearer t-secret")
    assert json.loads(body) == {"source": "https://a.b", "return_html": False, "json_schema": {
        "type": "object", "properties": {"title": {"type": "string"}, "price": {"type": "string"}},
        "required": ["title", "price", "title"]}}
    assert os.path.basename(path).startswith("kelvo_search_") and len(service.requests) == 3
    assert open(path, encoding="ascii").read() == json.dumps(PAGE, indent=2)
    messages = [r.getMessage() for r in caplog.records]
    assert messages.count("Successfully fetched web page: https://a.b") == 1
    assert sum(m.startswith("Request failed on attempt") for m in messages) == 2
    assert all("t-secret" not in m for m in messages)


@pytest.mark.parametrize("answers, reason, requests", [
    ([(503, b"{}", [])], "HTTP 503", 4),
    ([(404, b"{}", [])], "HTTP 404", 1),
    ([(200, b"not json", [])], "DecodingError", 1),
])
def test_failures_reach_the_caller_as_request_failed(tmp_path, answers, reason, requests):
    with Service(*answers) as service:
        d = quiet(KelvoSearchDownloader(service.url, "t"))
        with pytest.raises(RequestFailedError) as info:
            d.download("https://a.b", str(tmp_path / "out"))
        assert len(service.requests) == requests
    assert str(info.value) == (f"The request to Kelvo Search failed ({reason}). Please try again, or contact "
                               "support if it keeps failing.")
    assert isinstance(info.value.__cause__, HTTPStatusError) == reason.startswith("HTTP")
    assert not (tmp_path / "out").exists()


def test_a_refused_connection_is_retried_and_a_bad_request_is_unexpected(tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    d = quiet(KelvoSearchDownloader(f"http://127.0.0.1:{port}", "t", retry_config={"max_retries": 1}))
    with pytest.raises(RequestFailedError, match=r"\(ConnectError\)"):
        d.download("https://a.b", str(tmp_path))
    with pytest.raises(UnexpectedError) as info:
        d.download("https://a.b", str(tmp_path), schema=("a", "b"))  # a tuple is no schema
    assert info.value.debug_info["component"] == "KelvoSearchDownloader"
    assert os.listdir(tmp_path) == []


def trickling_service(answer=b"HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n"):
    """Sends the head of an answer, then one byte at a time and never the whole body."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    stop = threading.Event()

    def serve(conn):
        with conn:
            conn.recv(65536)
            try:
                conn.sendall(answer)
                while not stop.wait(0.05):
                    conn.sendall(b" ")
            except OSError:
                pass

    def accept():
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener, stop


def test_a_trickling_service_meets_the_downloads_deadline_retries_included(tmp_path, monkeypatch):
    assert kelvo_search_downloader.DEFAULT_DEADLINE == 120
    monkeypatch.setattr(kelvo_search_downloader, "DEFAULT_DEADLINE", 0.5)
    listener, stop = trickling_service()
    try:
        d = quiet(KelvoSearchDownloader("http://%s:%d" % listener.getsockname(), "t",
                                        retry_config={"max_retries": 100, "base_delay": 0.01, "max_delay": 0.01,
                                                      "jitter": False}))
        with pytest.raises(RequestFailedError, match=r"\(no answer within the download's deadline of 0.5 seconds\)"):
            d.download("https://a.b", str(tmp_path))
    finally:
        stop.set()
        listener.close()


def test_an_answer_past_the_cap_is_refused(tmp_path, monkeypatch):
    assert web_client.MAX_ANSWER_BYTES == 64 << 20
    monkeypatch.setattr(web_client, "MAX_ANSWER_BYTES", 1000)
    with Service((200, json.dumps(dict(PAGE, markdown="x" * 1000)).encode(), [])) as service:
        with pytest.raises(RequestFailedError, match=r"\(TransportError\)"):
            quiet(KelvoSearchDownloader(service.url, "t")).download("https://a.b", str(tmp_path))
