"""The direct downloader's transfer against servers that misbehave: each
failure under the name python-requests 2.28.1 gives it (goldens by
testdata/downloader/make_error_names.py), TLS checked against the caller's
certificates, and nothing left behind."""
import gzip
import json
import os
import pathlib
import sys

import pytest

from test_downloader_direct import Server, answer
from vorn_tessary._native import downloader as _native
from vorn_tessary.downloader import DirectFileURLDownloader
from vorn_tessary.exceptions import RequestFailedError
from vorn_tessary.utils import http_errors

TESTDATA = pathlib.Path(__file__).parents[2] / "testdata" / "downloader"
sys.path.insert(0, str(TESTDATA))
from crafted_servers import CASES, PATIENCE, TIMEOUT, serve, timeout_for  # noqa: E402

GOLDEN = json.loads((TESTDATA / "error_names.json").read_text())
# Where we part from requests on purpose: a body shorter than its
# Content-Length is a broken transfer (resumed by the downloader), never a
# finished file.
DELIBERATE = {"body cut short": "ChunkedEncodingError"}


@pytest.mark.parametrize("case", list(GOLDEN))
def test_failures_carry_the_names_requests_gives_them(tmp_path, case):
    want = DELIBERATE.get(case, GOLDEN[case])
    path = str(tmp_path / "f.tmp")
    fetcher = _native.FileFetcher()

    def fetch(url):
        try:
            fetcher.fetch_to_file(url, path, 65536, timeout_for(case), "", 1 << 30)
        except http_errors.RequestException as error:
            return type(error).__name__
        return None

    if case in CASES:
        with serve(case, str(tmp_path)) as (url, _):
            assert fetch(url) == want
    else:
        assert fetch(case) == want
    assert not os.path.exists(path) or os.path.getsize(path) in (0, 10)


def quiet(retry_config=None, timeout=TIMEOUT):
    d = DirectFileURLDownloader(retry_config=retry_config or {"max_retries": 1, "timeout": timeout})
    sleeps = []
    d._retry_executor.sleep = sleeps.append
    return d, sleeps


def test_tls_is_verified_against_the_callers_certificates(tmp_path):
    d, _ = quiet(timeout=PATIENCE)
    with serve("tls unknown issuer", str(tmp_path)) as (url, ca_file):
        with pytest.raises(RequestFailedError, match=r"\(SSLError\)\. Please check"):
            d.download(url, str(tmp_path / "out"))
        assert os.listdir(tmp_path / "out") == []
        (path,) = d.download(url, str(tmp_path / "out"), ca_certs_path=ca_file)
    assert open(path, "rb").read() == b"ok"


@pytest.mark.parametrize("case, reason", [
    ("stall before headers", "ReadTimeout"),
    ("stall in body", "ConnectionError"),
    ("megabyte header", "ConnectionError"),
])
def test_stalls_and_huge_headers_end_in_request_failed_with_no_file(tmp_path, case, reason):
    d, _ = quiet(timeout=timeout_for(case))
    with serve(case, str(tmp_path)) as (url, _):
        with pytest.raises(RequestFailedError, match=rf"\({reason}\)"):
            d.download(url, str(tmp_path / "out"))
    assert os.listdir(tmp_path / "out") == []


def test_a_year_long_retry_after_waits_no_longer_than_the_back_off(tmp_path):
    d, sleeps = quiet({"max_retries": 3, "max_delay": 2.0})
    server = Server(answer(429, b"", [("Retry-After", "31536000")]))
    try:
        with pytest.raises(RequestFailedError, match=r"\(HTTP 429\)"):
            d.download(server.url + "/f", str(tmp_path))
    finally:
        server.close()
    assert len(sleeps) == 3 and max(sleeps) <= 2.0


def test_a_gzip_bomb_is_stored_as_sent_never_inflated(tmp_path):
    bomb = gzip.compress(bytes(64 << 20), 9)  # 64 MiB of zeros in about 64 KiB
    d, _ = quiet()
    server = Server(answer(200, bomb, [("Content-Encoding", "gzip"), ("Content-Type", "application/gzip"),
                                       ("Content-Disposition", 'attachment; filename="../../up.gz"')]))
    try:
        (path,) = d.download(server.url + "/f", str(tmp_path / "out"))
    finally:
        server.close()
    assert os.path.dirname(path) == str(tmp_path / "out") and path.endswith(".gz")
    assert open(path, "rb").read() == bomb
