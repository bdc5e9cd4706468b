"""The routers at the Python boundary: keyword options, the caller's enum
members and dictionaries crossing, errors as their classes, logger names of
subclasses, no optional extra loaded; and the downloader router's HEAD probe
against loopback HTTP and HTTPS servers (a CA made by openssl here)."""
import http.server
import json
import logging
import os
import shutil
import subprocess
import sys
import textwrap
import threading

import pytest

from vorn_tessary.exceptions import UnexpectedError
from vorn_tessary.krv_router.id_regulation import IDRegulationLoaderRouter
from vorn_tessary.krv_router import (BaseKRVRouter, ConverterRouter, DownloaderRouter, LoaderRouter,
                                     ParserRouter, PDFTextLayerLoaderRouter)
from vorn_tessary.model import LoaderType
from vorn_tessary.utils import url_guard

META = {"source": "a", "source_type": "pdf", "loaded_datetime": "2024"}


def test_routers_answer_dictionaries_and_take_keyword_options(tmp_path):
    pdf = tmp_path / "report.pdf"
    pdf.write_bytes(b"%PDF-1.4")
    for cls in (ConverterRouter, DownloaderRouter, LoaderRouter, ParserRouter, PDFTextLayerLoaderRouter):
        assert isinstance(cls(), BaseKRVRouter)
    router = LoaderRouter()
    assert router.route(str(pdf)) == {"loader_type": "pdf_loader"}
    overrides = {LoaderType.PDF_LOADER: LoaderType.HYBRID_MUPDF_OSTRA_VISION}
    assert router.route(str(pdf), loader_type_overrides=overrides, other=1) == {
        "loader_type": "hybrid_mupdf_ostra_vision"}
    assert PDFTextLayerLoaderRouter().route(str(pdf), loader_type_overrides=overrides) == {
        "loader_type": "ostra_vision_ocr_layout"}
    assert ParserRouter().route([{"text": "t", "metadata": META}]) == {"parser_type": "pdf_parser"}
    assert ConverterRouter().route(str(tmp_path / "old.XLS")) == {"converter_type": "xls"}
    assert DownloaderRouter().route("example.org", input_type="kelvo_crawl") == {"downloader_type": "kelvo_crawl"}
    assert DownloaderRouter().route(str(pdf)) == {"downloader_type": "local_file"}


def test_every_router_takes_a_path_object_as_its_path(tmp_path):
    pdf = tmp_path / "report.pdf"
    pdf.write_bytes(b"%PDF-1.4")
    elements = tmp_path / "elements.json"
    elements.write_text(json.dumps([{"text": "t", "metadata": dict(META, source_type="docx")}]))
    cases = [
        (LoaderRouter(), pdf, {"loader_type": "pdf_loader"}),
        (PDFTextLayerLoaderRouter(), pdf, {"loader_type": "pdf_loader"}),
        (IDRegulationLoaderRouter(), tmp_path / "notes.docx", {"loader_type": "uncategorized"}),
        (ParserRouter(), elements, {"parser_type": "docx_parser"}),
        (ConverterRouter(), tmp_path / "old.XLS", {"converter_type": "xls"}),
        (DownloaderRouter(), pdf, {"downloader_type": "local_file"}),
    ]
    for router, path, want in cases:
        assert router.route(path) == router.route(str(path)) == want, type(router).__name__


def test_failures_arrive_as_their_classes():
    with pytest.raises(UnexpectedError):
        LoaderRouter().route(None)
    with pytest.raises(UnexpectedError):
        LoaderRouter().route("x", loader_type_overrides=["pdf_loader"])
    with pytest.raises(UnexpectedError):
        ParserRouter().route("/no/such/elements.json")
    with pytest.raises(ValueError, match="min_text_page_ratio must be between 0.0 and 1.0"):
        PDFTextLayerLoaderRouter(min_text_page_ratio=1.5)


def test_unexpected_errors_are_logged_by_the_error_wrapper(caplog):
    class MyRouter(LoaderRouter):
        pass

    with pytest.raises(UnexpectedError) as info:
        MyRouter().route(None)
    assert info.value.debug_info["component"] == "MyRouter"
    [record] = [r for r in caplog.records if r.msg == "An unexpected error occurred in %s: %s"]
    assert (record.name, record.levelno, record.args[0]) == (
        "vorn_tessary.utils.exception_utils", logging.WARNING, "MyRouter")


def test_route_takes_further_arguments_and_path_objects(tmp_path):
    pdf = tmp_path / "report.pdf"
    pdf.write_bytes(b"%PDF-1.4")
    elements = [{"text": "t", "metadata": META}]
    assert LoaderRouter().route(str(pdf), "extra", 2, other=object()) == {"loader_type": "pdf_loader"}
    assert PDFTextLayerLoaderRouter().route(str(pdf), None) == {"loader_type": "pdf_loader"}
    assert DownloaderRouter().route(str(pdf), "extra") == {"downloader_type": "local_file"}
    assert ParserRouter().route(elements, "extra", x=object()) == {"parser_type": "pdf_parser"}
    assert ParserRouter().route(iter(elements)) == {"parser_type": "pdf_parser"}
    # A path object names the file, for the parser router too: a missing
    # one fails as its text does.
    assert ConverterRouter().route(tmp_path / "Old.XLSB", "extra") == {"converter_type": "xlsb"}
    with pytest.raises(UnexpectedError):
        ParserRouter().route(tmp_path / "elements.json")


def test_private_operations_and_constants(tmp_path):
    from vorn_tessary.krv_router.downloader_router import _HEAD_REQUEST_TIMEOUT
    from vorn_tessary.krv_router.pdf_text_layer_loader_router import DEFAULT_MIN_TEXT_PAGE_RATIO
    from vorn_tessary.model import ParserType

    assert (_HEAD_REQUEST_TIMEOUT, DEFAULT_MIN_TEXT_PAGE_RATIO) == (5, 0.5)
    assert PDFTextLayerLoaderRouter(0.25)._min_text_page_ratio == 0.25
    with pytest.raises(Exception):
        PDFTextLayerLoaderRouter()._get_text_page_ratio(str(tmp_path / "missing.pdf"))
    router = LoaderRouter()
    assert router._is_youtube_url("youtu.be/abc") and not router._is_youtube_url("https://vimeo.com/1")
    (tmp_path / "a.pdf").write_bytes(b"")
    (tmp_path / "page.json").write_text('{"content": "<p>x</p>", "element_metadata": {"source_type": "html"}}')
    assert router._determine_loader_type(str(tmp_path / "a.pdf")) is LoaderType.PDF_LOADER
    assert router._determine_json_loader_type(str(tmp_path / "page.json")) is LoaderType.HTML_LOADER
    assert router._is_kelvo_crawl_scrape_json({"kelvo_crawl_scrape_result": {"content": [{}]}, "element_metadata": {}})
    assert router._is_kelvo_crawl_json({"data": [], "metadata": dict.fromkeys(
        ["page", "page_size", "total_pages", "total_items"], None) | {"source_integrity": []}})
    assert not router._is_kelvo_search_json({"source": "s", "metadata": {}, "fetched_at": 1,
                                             "markdown": 0, "json": 0, "html": 0})
    assert router._is_google_docs_json({"documentId": "d", "tabs": ["x", {"documentTab": {"body": {"content": []}}}]})
    with pytest.raises(TypeError):
        router._is_google_docs_json({"documentId": "d", "tabs": None})
    assert router._is_json_elements([]) and not router._is_json_elements([{"text": "t"}])
    downloader = DownloaderRouter()
    assert downloader._is_google_drive_url("https://drive.google.com/uc?id=abc")
    assert not downloader._is_google_drive_url("https://www.drive.google.com/uc?id=abc")
    assert downloader._is_youtube_url("https://m.youtube.com/watch?v=1")
    assert ConverterRouter._get_extension("dir/a..XLS") == ".xls"
    table = ParserRouter().source_type_to_parser_type
    assert len(table) == 11 and table["google_docs"] is ParserType.GOOGLE_DOCS_PARSER


def test_route_asks_a_subclasss_own_tests(tmp_path):
    class NoLinks(LoaderRouter):
        def _is_youtube_url(self, source):
            return False

        def _is_json_elements(self, elements):
            return False

    class Hybrid(PDFTextLayerLoaderRouter):
        def _determine_loader_type(self, source):
            return LoaderType.HYBRID_MUPDF_OSTRA_VISION

    class Failing(LoaderRouter):
        def _determine_loader_type(self, source):
            raise RuntimeError("boom")

    class NoType(LoaderRouter):
        def _determine_loader_type(self, source):
            return None

    class Truthless:
        def __bool__(self):
            raise ZeroDivisionError("no truth")

    class AnswersNoTruth(LoaderRouter):
        def _is_youtube_url(self, source):
            return Truthless()

    class EverythingIsAFile(DownloaderRouter):
        def _is_direct_file_url(self, source, ca_certs_path=None):
            return True

    elements = tmp_path / "elements.json"
    elements.write_text("[]")
    assert LoaderRouter().route("youtu.be/x") == {"loader_type": "audio_loader"}
    assert NoLinks().route("youtu.be/x") == {"loader_type": "uncategorized"}
    assert NoLinks().route(str(elements)) == {"loader_type": "txt_loader"}
    # The derived router still settles the hybrid answer its base now gives.
    assert Hybrid().route(str(elements)) == {"loader_type": "ostra_vision_ocr_layout"}
    # What a test raises, answers without a truth or as no loader type fails
    # the route with that cause.
    for router, source, cause in [(Failing(), str(elements), RuntimeError("boom")),
                                  (NoType(), str(elements), ValueError("None is not a LoaderType")),
                                  (AnswersNoTruth(), "youtu.be/x", ZeroDivisionError("no truth"))]:
        with pytest.raises(UnexpectedError) as info:
            router.route(source)
        assert (type(info.value.__cause__), str(info.value.__cause__)) == (type(cause), str(cause))
    assert EverythingIsAFile().route("https://example.com/page") == {"downloader_type": "direct_file_url"}


def test_a_subclass_logs_under_its_own_name(caplog):
    class MyRouter(LoaderRouter):
        pass

    with caplog.at_level(logging.DEBUG):
        MyRouter().route("https://user:secret@example.com/?sig=abc")
    names = {r.name for r in caplog.records if r.getMessage().startswith("Routing source: ")}
    assert names == {"MyRouter"}
    assert "secret" not in caplog.text and "abc" not in caplog.text


def test_routing_loads_no_extra(tmp_path):
    (tmp_path / "clip.bin").write_bytes(b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2")
    (tmp_path / "pic.dat").write_bytes(b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00")
    script = textwrap.dedent(f"""
        from vorn_tessary.krv_router import LoaderRouter
        r = LoaderRouter()
        print(r.route({str(tmp_path / 'clip.bin')!r})["loader_type"], r.route({str(tmp_path / 'pic.dat')!r})["loader_type"])
        print(sorted({{l.split("/")[-1].strip() for l in open("/proc/self/maps") if "libvt_extra_" in l}}))
    """)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    out = subprocess.run([sys.executable, "-c", script], env=env, capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["video_loader image_loader", "[]"]


# The HEAD probe on loopback.

class Handler(http.server.BaseHTTPRequestHandler):
    routes = {}
    never = threading.Event()

    def do_HEAD(self):
        status, headers, silent = self.routes.get(self.path, (404, {}, False))
        if silent:
            self.never.wait()  # only the probe's own time-out ends the wait
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value.replace("{port}", str(self.server.server_port)))
        self.end_headers()

    def log_message(self, *args):
        pass


@pytest.fixture
def server():
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    yield f"http://localhost:{srv.server_port}"
    srv.shutdown()


Handler.routes = {
    "/quoted": (200, {"Content-Disposition": 'attachment; filename="a.pdf"', "Content-Type": "text/html"}, 0),
    "/bare": (200, {"Content-Disposition": "attachment; filename=a.pdf", "Content-Type": "text/html"}, 0),
    "/extended": (200, {"Content-Disposition": "attachment; filename*=UTF-8''a%20b.pdf", "Content-Type": "text/html"}, 0),
    "/empty-name": (200, {"Content-Disposition": 'attachment; filename=""', "Content-Type": "text/html"}, 0),
    "/no-name": (200, {"Content-Disposition": "attachment", "Content-Type": "TEXT/HTML; charset=utf-8"}, 0),
    "/inline": (200, {"Content-Disposition": 'inline; filename="attachment.txt"', "Content-Type": "text/html"}, 0),
    "/html": (200, {"Content-Type": " Text/HTML; charset=UTF-8 "}, 0),
    "/pdf": (200, {"Content-Type": "application/pdf"}, 0),
    "/xhtml": (200, {"Content-Type": "application/xhtml+xml"}, 0),
    "/none": (200, {}, 0),
    "/missing": (404, {"Content-Type": "application/json"}, 0),
    "/redirect": (302, {"Location": "/pdf"}, 0),
    "/to-loopback": (302, {"Location": "http://127.0.0.1:{port}/pdf"}, 0),
    "/silent": (200, {"Content-Type": "application/pdf"}, True),
    **{f"/loop{i}": (302, {"Location": f"/loop{i + 1}"}, 0) for i in range(100)},
}


@pytest.mark.parametrize("path, want", [
    ("/quoted", "direct_file_url"), ("/bare", "direct_file_url"), ("/extended", "direct_file_url"),
    ("/empty-name", "direct_file_url"), ("/no-name", "web_page_url"), ("/inline", "direct_file_url"),
    ("/html", "web_page_url"), ("/pdf", "direct_file_url"), ("/xhtml", "direct_file_url"),
    ("/none", "web_page_url"), ("/missing", "direct_file_url"), ("/redirect", "direct_file_url"),
])
def test_head_probe_answers(server, path, want):
    assert DownloaderRouter().route(server + path) == {"downloader_type": want}


def test_head_probe_failures_answer_web_page(server, caplog):
    router = DownloaderRouter()
    # A redirect to another host stays under the URL guard: 127.0.0.1 is not
    # the host the caller gave.
    for path in ("/to-loopback", "/loop0", "/silent"):
        assert router.route(server + path) == {"downloader_type": "web_page_url"}, path
    assert sum(r.getMessage().startswith("Failed to inspect URL '") for r in caplog.records) == 3
    url_guard.set_allowed_hosts(["127.0.0.1"])
    try:
        assert router.route(server + "/to-loopback") == {"downloader_type": "direct_file_url"}
    finally:
        url_guard.set_allowed_hosts([])


def test_head_probe_reaches_the_hosts_own_private_url(server):
    # The URL the host passes in is probed as given (an intranet file server).
    assert DownloaderRouter().route(server + "/pdf") == {"downloader_type": "direct_file_url"}


@pytest.fixture
def tls_server(tmp_path):
    """An HTTPS server on loopback with a self-signed certificate for
    localhost (server.pem), and an unrelated self-signed one (other.pem)."""
    openssl = shutil.which("openssl")
    if openssl is None:
        pytest.fail("openssl is needed to make the test certificates")
    for name, cn in (("server", "localhost"), ("other", "other")):
        subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{name}.key",
                        "-out", f"{name}.pem", "-days", "1", "-subj", f"/CN={cn}",
                        "-addext", f"subjectAltName=DNS:{cn}"], check=True, capture_output=True, cwd=tmp_path)
    import ssl
    srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tmp_path / "server.pem", tmp_path / "server.key")
    srv.socket = context.wrap_socket(srv.socket, server_side=True)
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    yield f"https://localhost:{srv.server_port}", tmp_path
    srv.shutdown()


def ssl_retries(caplog):
    return [r for r in caplog.records if r.getMessage().startswith("SSL verification failed for ")]


def test_head_probe_uses_the_callers_ca(tls_server, caplog):
    url, folder = tls_server
    router = DownloaderRouter()
    with caplog.at_level(logging.INFO):
        assert router.route(url + "/pdf", ca_certs_path=str(folder / "server.pem")) == {
            "downloader_type": "direct_file_url"}
    assert f"Using CA certificates file: {folder / 'server.pem'}" in caplog.messages
    assert not ssl_retries(caplog)


@pytest.mark.parametrize("ca, default, want", [
    ("other.pem", "server.pem", "direct_file_url"),  # the retry verifies and its headers decide
    ("none.pem", "server.pem", "direct_file_url"),   # a CA file that cannot be loaded
    ("other.pem", None, "web_page_url"),             # the default trust store does not know the server
    (None, None, "web_page_url"),                    # no CA file: one retry all the same
    ("", None, "web_page_url"),                      # an empty path is none
])
def test_head_probe_retries_tls_failures_against_the_default_trust_store(tls_server, caplog, monkeypatch,
                                                                          ca, default, want):
    url, folder = tls_server
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    if default:
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(folder / default))
    else:
        monkeypatch.delenv("REQUESTS_CA_BUNDLE", raising=False)
    options = {} if ca is None else {"ca_certs_path": str(folder / ca) if ca else ""}
    assert DownloaderRouter().route(url + "/pdf", **options) == {"downloader_type": want}
    retries = ssl_retries(caplog)
    assert len(retries) == 1 and retries[0].levelno == logging.WARNING
    assert retries[0].getMessage() == (f"SSL verification failed for {url}/pdf; retrying HEAD without custom CA "
                                       "bundle (default trust store)")
    assert any(m.startswith("Failed to inspect URL ") for m in caplog.messages) == (want == "web_page_url")


def test_head_probe_default_trust_store_is_the_requests_bundle(tls_server, caplog, monkeypatch):
    url, folder = tls_server
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", str(folder / "server.pem"))
    assert DownloaderRouter().route(url + "/pdf") == {"downloader_type": "direct_file_url"}
    assert not ssl_retries(caplog)
