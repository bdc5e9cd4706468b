"""DirectFileURLDownloader against loopback servers of its own."""
import http.server
import logging
import os
import socket
import subprocess
import sys
import textwrap
import threading

import pytest

from vorn_tessary.downloader import DirectFileURLDownloader
from vorn_tessary.exceptions import InvalidConfigError, RequestFailedError, UnexpectedError
from vorn_tessary.utils.http_errors import Response

BODY = bytes(range(256)) * 400  # 100 KiB


class Server:
    """Answers each request with the next step of a script: a function of
    the handler that writes the whole answer."""

    def __init__(self, *steps):
        self.steps = list(steps)
        self.requests = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                outer.requests.append(dict(self.headers))
                step = outer.steps.pop(0) if len(outer.steps) > 1 else outer.steps[0]
                step(self)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        self.url = f"http://127.0.0.1:{self.httpd.server_port}"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def answer(status, body=b"", headers=(), cut=None):
    def step(h):
        h.send_response(status)
        h.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            h.send_header(name, value)
        h.end_headers()
        h.wfile.write(body[:cut] if cut is not None else body)
        if cut is not None:
            h.wfile.flush()
            h.connection.shutdown(socket.SHUT_RDWR)
            h.close_connection = True
    return step


def ranged(h):
    start = int(h.headers["Range"].split("=")[1].rstrip("-"))
    answer(206, BODY[start:], [("Content-Range", f"bytes {start}-{len(BODY) - 1}/{len(BODY)}"),
                               ("Content-Type", "application/pdf")])(h)


@pytest.fixture
def downloader():
    d = DirectFileURLDownloader(retry_config={"max_retries": 2})
    d._retry_executor.sleep = lambda seconds: None
    return d


def run(downloader, tmp_path, *steps, url_tail="/f", **options):
    server = Server(*steps)
    try:
        paths = downloader.download(server.url + url_tail, tmp_path / "out", **options)  # a path object
    finally:
        server.close()
    return paths, server.requests


CUT = answer(200, BODY, [("Content-Type", "application/pdf"), ("ETag", '"v1"')], cut=30000)


@pytest.mark.parametrize("name, steps", [
    ("resume honoured", [CUT, ranged]),
    ("resume ignored: whole file again", [CUT, answer(200, BODY, [("Content-Type", "application/pdf")])]),
    ("another range: start over", [CUT, answer(206, BODY[10:], [("Content-Range", f"bytes 10-{len(BODY) - 1}/{len(BODY)}")]),
                                   answer(200, BODY, [("Content-Type", "application/pdf")])]),
    ("a range longer than it says: start over",
     [CUT, answer(206, BODY[30000:] + b"junk", [("Content-Range", f"bytes 30000-{len(BODY) - 1}/{len(BODY)}")]),
      answer(200, BODY, [("Content-Type", "application/pdf")])]),
    ("a range of another total: start over",
     [CUT, answer(206, BODY[30000:] + b"junk", [("Content-Range", f"bytes 30000-{len(BODY) + 3}/{len(BODY) + 4}")]),
      answer(200, BODY, [("Content-Type", "application/pdf")])]),
    ("416 for the whole size: complete", [answer(200, BODY[:30000], [("Content-Type", "application/pdf")], cut=30000),
                                          answer(416, b"", [("Content-Range", "bytes */30000")])]),
    ("503 then 200", [answer(503), answer(200, BODY, [("Content-Type", "application/pdf")])]),
])
def test_a_broken_or_refused_transfer_is_retried_into_the_whole_file(downloader, tmp_path, name, steps):
    paths, requests = run(downloader, tmp_path, *steps)
    want = BODY[:30000] if "416" in name else BODY
    assert [os.path.basename(p).endswith(".pdf") for p in paths] == [True], name
    assert open(paths[0], "rb").read() == want, name
    assert os.listdir(tmp_path / "out") == [os.path.basename(paths[0])]
    assert all(r.get("Accept-Encoding") == "identity" for r in requests)
    if name == "resume honoured":
        assert (requests[1]["Range"], requests[1]["If-Range"]) == ("bytes=30000-", '"v1"')


def redirect_to(location):
    return answer(302, b"", [("Location", location)])


@pytest.mark.parametrize("steps, reason, attempts", [
    ([answer(404)], "HTTP 404", 1),
    ([answer(416)], "HTTP 416", 1),
    ([answer(429)], "HTTP 429", 3),
    ([redirect_to("/f")], "TooManyRedirects", 1),
    ([answer(200, BODY, cut=100)], "ChunkedEncodingError", 3),
])
def test_failures_end_in_request_failed_with_the_reason_and_no_file(downloader, tmp_path, caplog, steps,
                                                                      reason, attempts):
    with caplog.at_level(logging.WARNING), pytest.raises(RequestFailedError) as info:
        run(downloader, tmp_path, *steps, url_tail="/f?token=s3cret&x=1")
    message = str(info.value)
    assert f"({reason})" in message and message.startswith("Could not download 'http://127.0.0.1:")
    assert "s3cret" not in message and all("s3cret" not in r.getMessage() for r in caplog.records)
    assert info.value.debug_info["component"] == "DirectFileURLDownloader"
    retries = [r for r in caplog.records if r.getMessage().startswith("Request failed on attempt")]
    assert len(retries) == attempts - 1
    assert os.listdir(tmp_path / "out") == []


@pytest.mark.parametrize("steps", [[answer(200, BODY)], [CUT, ranged]], ids=["one answer", "a resumed part"])
def test_a_file_past_the_calls_byte_limit_fails_and_leaves_nothing(downloader, tmp_path, steps):
    with pytest.raises(RequestFailedError, match=r"\(RequestException\)") as info:
        run(downloader, tmp_path, *steps, max_download_bytes=50000)
    assert "longer than the limit of 50000 bytes" in str(info.value.__cause__)
    assert os.listdir(tmp_path / "out") == []
    paths, _ = run(downloader, tmp_path, answer(200, BODY), max_download_bytes=len(BODY))
    assert os.path.getsize(paths[0]) == len(BODY)
    with pytest.raises(InvalidConfigError, match="max_download_bytes"):
        run(downloader, tmp_path, answer(200, BODY), max_download_bytes=0)


def test_a_refused_port_and_a_url_without_scheme(downloader, tmp_path):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    with pytest.raises(RequestFailedError, match=r"\(ConnectionError\)"):
        downloader.download(f"http://127.0.0.1:{port}/x", str(tmp_path))
    with pytest.raises(RequestFailedError, match=r"\(MissingSchema\)"):
        downloader.download("example.com/file.pdf", str(tmp_path))
    with pytest.raises(RequestFailedError, match=r"\(InvalidSchema\)"):
        downloader.download("file:///etc/passwd", str(tmp_path))
    assert os.listdir(tmp_path) == []


def test_extension_from_option_then_content(downloader, tmp_path):
    paths, _ = run(downloader, tmp_path, answer(200, b"%PDF-1.4\n%\xe2\xe3\n1 0 obj\n<<>>\nendobj\n",
                                                [("Content-Type", "application/octet-stream")]))
    assert paths[0].endswith(".pdf") and os.path.basename(paths[0]).startswith("download_")
    paths, _ = run(downloader, tmp_path, answer(200, b"abc"), extension="CSV")
    assert paths[0].endswith(".CSV")
    with pytest.raises(UnexpectedError):
        run(downloader, tmp_path, answer(200, b"abc"), extension="a/b")
    assert len(os.listdir(tmp_path / "out")) == 2


@pytest.mark.parametrize("headers, want", [
    ({"Content-Disposition": 'attachment; filename="Report.PDF"', "Content-Type": "text/html"}, ".pdf"),
    ({"Content-Disposition": "attachment; filename*=UTF-8''na%20me.TXT"}, ".txt"),
    ({"Content-Disposition": "inline; filename=a.csv; filename*=UTF-8''b.json"}, ".csv"),
    ({"Content-Disposition": "inline; filename='q.xml'"}, ".xml"),
    ({"Content-Disposition": "form-data; filename=x.pdf", "Content-Type": "image/png"}, ".png"),
    ({"Content-Disposition": 'attachment; filename=""', "Content-Type": "text/csv; charset=utf-8"}, ".csv"),
    ({"Content-Disposition": "attachment; filename=.bashrc"}, ".unknown"),
    ({"Content-Type": "application/octet-stream; x=1"}, ".unknown"),
    ({"Content-Type": "Application/VND.openxmlformats-officedocument.wordprocessingml.document"}, ".docx"),
    ({"Content-Type": "application/x-nothing-knows"}, ".unknown"),
    ({}, ".unknown"),
])
def test_extension_from_headers(downloader, headers, want):
    assert downloader._get_file_extension_from_response(Response(200, headers)) == want


INTERRUPT = textwrap.dedent("""
    import http.server, os, signal, sys, threading
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from vorn_tessary.downloader import DirectFileURLDownloader

    never = threading.Event()

    class Trickle(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(1 << 30))
            self.end_headers()
            # 32 MiB written are more than the socket buffers of both ends
            # hold: the client has taken bytes in. Then the Ctrl-C, and the
            # rest never comes.
            for _ in range(512):
                self.wfile.write(b"x" * 65536)
            os.kill(os.getpid(), signal.SIGINT)
            never.wait()

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Trickle)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    out = sys.argv[1]

    os.makedirs(out)
    try:
        DirectFileURLDownloader().download(f"http://127.0.0.1:{httpd.server_port}/big", out)
        print("finished without an interrupt")
    except KeyboardInterrupt:
        print("interrupted", os.listdir(out))
""")


def test_ctrl_c_during_a_transfer_raises_keyboard_interrupt_and_leaves_no_file(tmp_path):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", INTERRUPT, str(tmp_path / "out")], capture_output=True,
                          text=True, timeout=60, env=env)
    assert done.stdout.strip() == "interrupted []", done.stderr


def test_a_resumed_50_mb_transfer_equals_the_source(downloader, tmp_path):
    big = os.urandom(50 << 20)

    def rest(h):
        start = int(h.headers["Range"].split("=")[1].rstrip("-"))
        answer(206, big[start:], [("Content-Range", f"bytes {start}-{len(big) - 1}/{len(big)}")])(h)

    paths, requests = run(downloader, tmp_path, answer(200, big, cut=20 << 20), rest)
    assert requests[1]["Range"] == f"bytes={20 << 20}-"
    with open(paths[0], "rb") as f:
        assert f.read() == big
