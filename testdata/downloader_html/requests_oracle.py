"""Compares the failure names and request counts of RequestsDownloader with
python3-requests 2.28.1 (Debian) over the same loopback scenarios; the
tables of python/tests/test_downloader_html_requests.py and of
vorn_tessary/downloader/html/requests_downloader_test.cc hold these answers.

    PYTHONPATH=build/python /usr/bin/python3 testdata/downloader_html/requests_oracle.py
"""
import os
import socket
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "python", "tests"))
import requests  # noqa: E402
from requests.adapters import HTTPAdapter  # noqa: E402
from urllib3.util.retry import Retry  # noqa: E402

from test_downloader_direct import Server, answer, redirect_to  # noqa: E402
from vorn_tessary.downloader.html import RequestsDownloader  # noqa: E402
from vorn_tessary.exceptions import RequestFailedError  # noqa: E402


def peer(url, budget):
    session = requests.Session()
    adapter = HTTPAdapter(max_retries=Retry(total=budget, status_forcelist=[429, 500, 502, 503, 504],
                                            allowed_methods=["GET", "HEAD"], backoff_factor=1))
    session.mount("http://", adapter)
    session.mount("https://", adapter)
    try:
        session.get(url).raise_for_status()
        return "ok"
    except requests.HTTPError as e:
        return f"HTTP {e.response.status_code}"
    except requests.RequestException as e:
        return type(e).__name__


def ours(url, budget):
    with tempfile.TemporaryDirectory() as out:
        try:
            RequestsDownloader(max_retries=budget).download(url, out)
            return "ok"
        except RequestFailedError as e:
            return str(e).split(" (", 1)[1].split(")", 1)[0]


def main():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = f"http://127.0.0.1:{s.getsockname()[1]}/"
    served = [([answer(200, b"<p>")], 3), ([answer(404, b"x")], 3), ([answer(503)], 1), ([answer(503)], 0),
              ([redirect_to("/p")], 3)]
    unsent = ["example.com/page", "ftp://example.com/x", "mailto:a@b.c", "httpx://example.com/", "http://",
              "http://[::1/x", closed]
    differ = 0
    for steps, budget in served:
        answers = []
        for side in (peer, ours):
            server = Server(*steps)
            try:
                answers.append((side(server.url + "/p", budget), len(server.requests)))
            finally:
                server.close()
        differ += answers[0] != answers[1]
        print(f"{steps[0].__qualname__:>20} budget {budget}: requests {answers[0]}, ours {answers[1]}")
    for url in unsent:
        a, b = peer(url, 0), ours(url, 0)
        differ += a != b
        print(f"{url:>30}: requests {a}, ours {b}")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()
