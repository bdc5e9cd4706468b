"""The cloud service loaders at the Python boundary: their package paths,
a caller's async cache, coded errors, log records without secrets and
Ctrl-C during a poll. The service is a loopback http.server fake."""
import _thread
import http.server
import io
import json
import logging
import ssl
import subprocess
import threading
import zipfile

import importlib.util
import pathlib

import pytest

from vorn_tessary.exceptions import InvalidConfigError, InvalidFileError, RequestFailedError, UnexpectedError
from vorn_tessary.loader.base_loader import BaseLoader
from vorn_tessary.loader.exceptions import UnauthorizedError
from vorn_tessary.loader.pdf import OSTRAVisionOCRRawLoader
from vorn_tessary.loader.pdf.ostra_vision_ocr_raw_loader import RAW_LOADER_KEYS

SECRET = "pa55-s3cret"

# The Azure fake is shared with the script that checks it against the
# service's own client (testdata/cloud/check_azure_sdk.py).
_spec = importlib.util.spec_from_file_location(
    "azure_fake", pathlib.Path(__file__).parents[2] / "testdata" / "cloud" / "azure_fake.py")
azure_fake = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(azure_fake)


class OstraFake(http.server.ThreadingHTTPServer):
    """Answers the submit with `submit` and every poll with the next of
    `polls` (the last repeats); records (method, path, headers)."""

    def __init__(self):
        self.submit = (200, {"status": "QUEUED"})
        self.polls = [(200, {"status": "FINISHED", "data": {"status": "SUCCESS", "read": [1]}})]
        self.requests = []
        self.on_poll = None  # called as a poll arrives, before it is answered
        super().__init__(("127.0.0.1", 0), _Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def endpoint(self):
        return f"http://127.0.0.1:{self.server_address[1]}/ocr/v1/general-document"


class _Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _answer(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        self.server.requests.append(("POST", self.path, dict(self.headers)))
        self._answer(*self.server.submit)

    def do_GET(self):
        polls = [r for r in self.server.requests if r[0] == "GET"]
        self.server.requests.append(("GET", self.path, dict(self.headers)))
        if self.server.on_poll:
            self.server.on_poll()
        self._answer(*self.server.polls[min(len(polls), len(self.server.polls) - 1)])


@pytest.fixture
def fake():
    server = OstraFake()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture
def pdf(tmp_path):
    path = tmp_path / "scan.pdf"
    path.write_bytes(b"%PDF-1.4 scan")
    return str(path)


class AsyncCache:
    def __init__(self):
        self.entries = {}

    async def retrieve(self, key):
        return self.entries.get(key)

    async def store(self, key, value):
        self.entries[key] = value


def test_published_as_a_loader_with_its_option_names():
    assert issubclass(OSTRAVisionOCRRawLoader, BaseLoader)
    assert RAW_LOADER_KEYS == frozenset({"timeout", "username", "password", "api_key", "endpoint"})
    loader = OSTRAVisionOCRRawLoader("u", "p", "k")
    assert loader.default_endpoint.endswith("/ocr/v1/general-document")
    assert loader.default_timeout == 900
    with pytest.raises(InvalidConfigError) as info:
        OSTRAVisionOCRRawLoader(api_key="k")
    assert info.value.code == "VORN-KRV-INVALID-CONFIG"


def test_an_async_cache_of_the_caller_serves_the_second_load(fake, pdf):
    cache = AsyncCache()
    loader = OSTRAVisionOCRRawLoader("u", SECRET, "k", fake.endpoint, cache=cache)
    result = loader.load(pdf)
    assert result == {"status": "SUCCESS", "read": [1]}
    assert list(cache.entries.values()) == [result]
    assert OSTRAVisionOCRRawLoader("u", "p", "k", fake.endpoint).load(pdf, cache=cache) == result
    assert [r[0] for r in fake.requests] == ["POST", "GET"]
    assert all(SECRET not in key for key in cache.entries)


@pytest.mark.parametrize("submit, error", [
    ((401, {}), UnauthorizedError),
    ((500, {}), RequestFailedError),
    ((200, [1]), RequestFailedError),
])
def test_service_failures_arrive_as_coded_errors_without_secrets(fake, pdf, caplog, submit, error):
    fake.submit = submit
    loader = OSTRAVisionOCRRawLoader("u", SECRET, SECRET, fake.endpoint)
    with caplog.at_level(logging.DEBUG), pytest.raises(error) as info:
        loader.load(pdf)
    assert SECRET not in str(info.value) and SECRET not in repr(info.value.debug_info)
    assert caplog.records and all(SECRET not in r.getMessage() for r in caplog.records)


def test_a_missing_file_is_an_unexpected_error(fake, tmp_path):
    with pytest.raises(UnexpectedError):
        OSTRAVisionOCRRawLoader("u", "p", "k", fake.endpoint).load(str(tmp_path / "gone.pdf"))


def test_ctrl_c_stops_a_poll(fake, pdf):
    # The job stays queued: only the interrupt, sent as the first poll
    # arrives, ends the load (its own time-out is minutes away). Once only:
    # a later poll's interrupt would land after the call, in pytest itself.
    fake.polls = [(200, {"status": "QUEUED"})]
    first = threading.Lock()
    fake.on_poll = lambda: first.acquire(blocking=False) and _thread.interrupt_main()
    loader = OSTRAVisionOCRRawLoader("u", "p", "k", fake.endpoint)
    with pytest.raises(KeyboardInterrupt):
        loader.load(pdf)


def test_ctrl_c_landing_in_a_log_record_still_stops_the_poll(fake, pdf):
    # Python runs a pending Ctrl-C in the next bytecode of the main thread, here a log
    # handler called for one of the poll's own records: the interrupt must outlive the record.
    fake.polls = [(200, {"status": "QUEUED"})]
    loader = OSTRAVisionOCRRawLoader("u", "p", "k", fake.endpoint)

    class InterruptOnFirstRecord(logging.Handler):
        fired = False

        def emit(self, record):
            if not self.fired:
                self.fired = True
                _thread.interrupt_main()

    root = logging.getLogger()
    handler, level = InterruptOnFirstRecord(), root.level
    root.addHandler(handler)
    root.setLevel(logging.INFO)
    try:
        # A lost interrupt would end in the load's own time-out instead, which
        # only that fault waits for: long enough for any loaded machine.
        with pytest.raises(KeyboardInterrupt):
            loader.load(pdf, timeout=120)
        assert handler.fired
    finally:
        root.removeHandler(handler)
        root.setLevel(level)


@pytest.fixture
def azure():
    server = azure_fake.AzureFake()
    yield server
    server.close()


def test_azure_raw_loader_answers_the_analysis_result_and_caches_it(azure, pdf):
    from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceRawLoader
    assert issubclass(AzureAIDocumentIntelligenceRawLoader, BaseLoader)
    cache = AsyncCache()
    loader = AzureAIDocumentIntelligenceRawLoader(azure.url, SECRET, cache)
    assert loader.load(pdf, features=["formulas"]) == {"pages": [{"pageNumber": 1}]}
    assert loader.load(pdf, features=["formulas"]) == {"pages": [{"pageNumber": 1}]}
    assert [r[0] for r in azure.requests] == ["POST", "GET"]
    assert azure.requests[0][2]["Ocp-Apim-Subscription-Key"] == SECRET


@pytest.mark.parametrize("analyze, error", [
    ((403, {"error": {"code": "Forbidden", "message": "no"}}), UnauthorizedError),
    ((400, {"error": {"code": "InvalidRequest", "message": "bad",
                      "innererror": {"code": "InvalidContent", "message": "corrupt"}}}), InvalidFileError),
    ((404, {}), RequestFailedError),
])
def test_azure_service_errors_arrive_as_coded_errors_without_the_key(azure, pdf, caplog, analyze, error):
    from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceRawLoader
    azure.analyze = analyze
    with caplog.at_level(logging.DEBUG), pytest.raises(error) as info:
        AzureAIDocumentIntelligenceRawLoader(azure.url, SECRET).load(pdf)
    assert SECRET not in str(info.value) and SECRET not in repr(info.value.debug_info)
    assert all(SECRET not in r.getMessage() for r in caplog.records)


class KeyedCache(AsyncCache):
    """A caller's cache class, made anew for every call that asks the service."""
    made = []

    def __init__(self, name):
        super().__init__()
        KeyedCache.made.append(name)


def test_ostra_loader_makes_elements_from_the_raw_clients_answer(fake, pdf):
    from vorn_tessary.loader.pdf import OSTRAVisionOCRLoader
    fake.submit = (200, {"status": "SUCCESS", "read": {
        "all_texts": [{"value": "Hello", "page_index": 0, "polygon": [[0, 0], [10, 0], [10, 5], [0, 5]]}],
        "tables": []}})
    raw = OSTRAVisionOCRRawLoader("u", "p", "k", fake.endpoint)
    loader = OSTRAVisionOCRLoader(raw, KeyedCache)
    elements = loader.load(pdf, raw_cache_kwargs={"name": "c1"}, original_source="orig.pdf")
    assert [(e["text"], e["structure"]) for e in elements] == [("Hello", "uncategorized")]
    metadata = elements[0]["metadata"]
    assert (metadata["source"], metadata["page_number"], metadata["coordinates"], metadata["text_index"]) == \
        ("orig.pdf", 1, [0, 10, 5, 0], 0)
    assert KeyedCache.made == ["c1"]
    assert loader.load(pdf, raw_output={"read": {}}) == []
    assert KeyedCache.made == ["c1"]  # no cache made when the answer is given


def test_ostra_loader_takes_a_python_combiner_for_its_tables(pdf):
    from vorn_tessary.loader.pdf import OSTRAVisionOCRLoader

    def box(left, top, right, bottom):
        return [[left, top], [right, top], [right, bottom], [left, bottom]]

    answer = {"read": {
        "all_texts": [{"value": "a", "page_index": 0, "polygon": box(1, 1, 2, 2)}],
        "tables": [{"row_count": 1, "column_count": 1, "page_index": 0, "polygon": box(0, 0, 9, 9),
                    "cells": [{"row_index": 0, "column_index": 0, "row_span": 1, "column_span": 1, "value": "a"}]}]}}
    seen = []

    def combine(table, duplicates):
        seen.append([d.text for d in duplicates])
        table.metadata.merged_from = len(duplicates)
        return table

    elements = OSTRAVisionOCRLoader(None).load(pdf, raw_output=answer, merge_element_with_duplicates=combine)
    assert seen == [["a"]]
    assert [(e["structure"], e["metadata"]["merged_from"]) for e in elements] == [("table", 1)]


def test_azure_loader_takes_its_levels_as_enumeration_members_or_texts(pdf):
    from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceLoader
    from vorn_tessary.loader.pdf.azure_ai_document_intelligence_loader import (
        DEFAULT_EXTRACTION_LEVEL, DEFAULT_MODEL_ID, ExtractionLevel)
    assert issubclass(AzureAIDocumentIntelligenceLoader, BaseLoader)
    assert (DEFAULT_EXTRACTION_LEVEL, DEFAULT_MODEL_ID) == ("paragraph", "prebuilt-layout")
    assert AzureAIDocumentIntelligenceLoader.INCH_TO_POINT == 72
    loader = AzureAIDocumentIntelligenceLoader(extraction_level=ExtractionLevel.LINE, features=("a",))
    assert loader.default_extraction_level is ExtractionLevel.LINE
    assert loader.default_features == ["a"]
    result = {"pages": [{"pageNumber": 1, "lines": [{"content": "l", "spans": []}]}],
              "paragraphs": [{"content": "p"}]}
    assert [e["text"] for e in loader.load(pdf, raw_output=result)] == ["l"]
    assert [e["text"] for e in loader.load(pdf, raw_output=result, extraction_level=ExtractionLevel.PARAGRAPH)] == ["p"]
    with pytest.raises(InvalidConfigError) as info:
        AzureAIDocumentIntelligenceLoader(extraction_level="Line")
    assert str(info.value) == 'The extraction level \'Line\' is invalid. Please use "paragraph" or "line".'
    with pytest.raises(UnexpectedError):
        AzureAIDocumentIntelligenceLoader(features=5)


def test_azure_loader_asks_the_fake_with_a_callers_cache_class_and_keeps_the_key_out_of_logs(azure, pdf, caplog):
    from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceLoader
    azure.polls = [(200, azure_fake.AzureFake.succeeded({"pages": [{"pageNumber": 1}], "paragraphs": [
        {"content": "Hello", "boundingRegions": [{"pageNumber": 1, "polygon": [1, 1, 2, 1, 2, 2, 1, 2]}]}]}))]
    KeyedCache.made.clear()
    loader = AzureAIDocumentIntelligenceLoader(azure.url, SECRET, raw_cache_class=KeyedCache)
    with caplog.at_level(logging.DEBUG):
        elements = loader.load(pdf, raw_cache_kwargs={"name": "c1"})
    assert [(e["text"], e["metadata"]["coordinates"]) for e in elements] == [("Hello", [72, 144, 144, 72])]
    assert KeyedCache.made == ["c1"]
    assert "Raw output loaded successfully." in caplog.messages
    assert all(SECRET not in r.getMessage() for r in caplog.records)
    assert SECRET not in repr(loader)


def test_ostra_layout_loader_is_published_and_names_the_keys_of_a_strange_answer(pdf):
    from vorn_tessary.loader.pdf import OSTRAVisionOCRLayoutLoader
    assert issubclass(OSTRAVisionOCRLayoutLoader, BaseLoader)
    loader = OSTRAVisionOCRLayoutLoader(None)
    assert loader.load(pdf, raw_output={"read": {"elements": []}}) == []
    with pytest.raises(UnexpectedError, match=r"got keys \['data', 'status'\]\. Please contact support\.$"):
        loader.load(pdf, raw_output={"read": {"status": 1, "data": 2}})


def _certificates(folder):
    """A CA, a certificate it signs for 127.0.0.1, and an unrelated CA, made
    by openssl for this test run only."""
    def run(*args):
        subprocess.run(["openssl", *args], cwd=folder, check=True, capture_output=True)
    for ca in ("ca", "other"):
        run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{ca}.key", "-out", f"{ca}.pem",
            "-days", "1", "-subj", f"/CN=test {ca}")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    (folder / "san.ext").write_text("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "1", "-extfile", "san.ext")
    return folder / "ca.pem", folder / "other.pem", folder / "server.pem", folder / "server.key"


class TlsAzureFake(azure_fake.AzureFake):
    """The Azure fake behind TLS with a certificate of the test's own CA."""

    def __init__(self, cert, key):
        super().__init__()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.socket = context.wrap_socket(self.socket, server_side=True)

    @property
    def url(self):
        return f"https://127.0.0.1:{self.server_address[1]}"


def test_the_service_is_verified_against_the_given_ca_file(tmp_path, pdf):
    from vorn_tessary.loader.pdf import AzureAIDocumentIntelligenceRawLoader
    ca, other, cert, key = _certificates(tmp_path)
    server = TlsAzureFake(cert, key)
    try:
        assert AzureAIDocumentIntelligenceRawLoader(server.url, SECRET, ca_file=str(ca)).load(pdf) == \
            {"pages": [{"pageNumber": 1}]}
        for wrong in (str(other), None):  # another CA, or the system's
            with pytest.raises(RequestFailedError) as info:
                AzureAIDocumentIntelligenceRawLoader(server.url, SECRET, ca_file=wrong).load(pdf)
            assert SECRET not in str(info.value) and SECRET not in repr(info.value.debug_info)
    finally:
        server.close()


def test_adobe_loader_returns_the_unpacked_archive_and_raises_plain_errors(tmp_path, pdf):
    from vorn_tessary.loader.pdf import AdobePDFExtractLoader
    archive = io.BytesIO()
    with zipfile.ZipFile(archive, "w") as z:
        z.writestr("structuredData.json", '{"pages": [1]}')
        z.writestr("tables/fileoutpart0.csv", 'a,"b,c"\r\n')
        z.writestr("figures/fileoutpart1.png", b"\x89PNG")
    routes = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _send(self, status, body=b"", headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_POST(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            base = f"http://127.0.0.1:{self.server.server_address[1]}"
            if self.path == "/token":
                return self._send(*routes.get("token", (200, b'{"access_token": "t0ken"}')))
            if self.path == "/assets":
                return self._send(200, json.dumps({"uploadUri": base + "/up", "assetID": "a1"}).encode())
            self._send(201, headers=[("location", base + "/status")])

        def do_PUT(self):
            self.rfile.read(int(self.headers.get("Content-Length", 0)))
            self._send(200)

        def do_GET(self):
            base = f"http://127.0.0.1:{self.server.server_address[1]}"
            if self.path == "/status":
                return self._send(200, json.dumps({"status": "done", "resource": {"downloadUri": base + "/zip"}}).encode())
            self._send(200, archive.getvalue())

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        loader = AdobePDFExtractLoader("id", SECRET, f"http://127.0.0.1:{server.server_address[1]}")
        assert issubclass(AdobePDFExtractLoader, BaseLoader)
        assert loader.load(pdf, [{"text": "ignored"}], anything=1) == {
            "structuredData.json": {"pages": [1]},
            "tables/fileoutpart0.csv": [["a", "b,c"]],
            "figures/fileoutpart1.png": "iVBORw=="}
        routes["token"] = (401, b'{"error": {"code": "invalid_client", "message": "bad"}}')
        with pytest.raises(RuntimeError) as info:
            loader.load(pdf)
        assert not isinstance(info.value, UnexpectedError) and SECRET not in str(info.value)
        with pytest.raises(FileNotFoundError):
            loader.load(str(tmp_path / "missing.pdf"))
    finally:
        server.shutdown()
        server.server_close()
