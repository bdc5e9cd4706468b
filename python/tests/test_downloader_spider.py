"""The crawl runner and the page spider as Python sees them: pairs as Python
values, a Python spider subclass's parse, the spider class check and the
probe's error."""
import os
import subprocess
import sys
import textwrap

import pytest

from loopback_http import QuietHandler, crawl_site
from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url
from vorn_tessary.downloader.html.scraper.scraper.spiders import ScrapeSpider
from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import Request
from vorn_tessary.exceptions import RequestFailedError

PAGES = {
    "/page": ("text/html; charset=utf-8", b"<p>page</p>"),
    "/pdf": ("application/pdf", b"%PDF-1.4"),
    "/latin": ("text/html; charset=iso-8859-1", b"caf\xe9"),
    "/bad-type": ("text/html; charset=caf\xe9", b"bad"),
}


class _Site(QuietHandler):
    def do_GET(self):
        if self.path == "/moved":
            self.send_response(302)
            self.send_header("Location", "/page")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if self.path not in PAGES:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        # Header values go out as Latin-1, so one can carry a non-UTF-8 byte.
        self.reply(200, *PAGES[self.path])


@pytest.fixture(scope="module")
def site():
    yield from crawl_site(_Site, "/probe")


SERIAL = {"CONCURRENT_REQUESTS": 1, "LOG_LEVEL": "CRITICAL"}


def test_pairs_hold_bytes_and_errors_under_the_final_url(site):
    run = WebScraperExecutor([site + p for p in ("/page", "/pdf", "/latin", "/bad-type", "/missing")],
                             custom_settings=SERIAL)
    pairs = run.get_url_content_pairs()
    assert [url for url, _ in pairs] == [site + "/page", site + "/latin", site + "/bad-type"]
    assert pairs[0][1] == b"<p>page</p>" and pairs[1][1] == b"caf\xe9"
    assert isinstance(pairs[2][1], UnicodeDecodeError)
    assert run.items == dict(pairs)
    assert run.kwargs["start_urls"] == [site + p for p in ("/page", "/pdf", "/latin", "/bad-type", "/missing")]

    single = WebScraperExecutor(site + "/moved", custom_settings=SERIAL)
    assert single.get_url_content_pairs() == [(site + "/page", b"<p>page</p>")]
    assert single.kwargs["start_urls"] == [site + "/moved"]


def test_a_python_spider_subclass_parses_each_page(site):
    seen = []

    class Titles(ScrapeSpider):
        name = "titles"

        def parse(self, response, **kwargs):
            seen.append((response.status, response.headers["Content-Type"]))
            self.callback(response.url, response.body.upper())

    run = WebScraperExecutor([site + "/pdf", site + "/page"], spider_type=Titles, custom_settings=SERIAL)
    assert run.get_url_content_pairs() == [(site + "/pdf", b"%PDF-1.4"), (site + "/page", b"<P>PAGE</P>")]
    assert seen == [(200, b"application/pdf"), (200, b"text/html; charset=utf-8")]
    assert run.spider is Titles and run.kwargs["spider_type"] is Titles

    class Tagged(Titles):
        def start_requests(self):
            for url in reversed(self.start_urls):
                yield Request(url, meta={"tag": url[-4:]}, dont_filter=True)

        def parse(self, response, **kwargs):
            self.callback(response.url, response.meta["tag"].encode())

    run = WebScraperExecutor([site + "/pdf", site + "/page"], spider_type=Tagged, custom_settings=SERIAL)
    assert run.get_url_content_pairs() == [(site + "/page", b"page"), (site + "/pdf", b"/pdf")]


def test_refuses_a_spider_type_that_is_no_class_and_raises_when_the_probe_fails(site):
    with pytest.raises(TypeError):
        WebScraperExecutor([site + "/page"], spider_type="ScrapeSpider")
    set_connectivity_probe_url("http://127.0.0.1:1/")
    try:
        with pytest.raises(RequestFailedError):
            WebScraperExecutor([site + "/page"]).get_url_content_pairs()
    finally:
        set_connectivity_probe_url(site + "/probe")


INTERRUPT = textwrap.dedent("""
    import http.server, os, signal, threading
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from vorn_tessary.downloader.html.scraper.web_scraper_executor import WebScraperExecutor
    from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url

    asked, never = threading.Event(), threading.Event()

    class Slow(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            if self.path != "/probe":
                # The first page's request brings the Ctrl-C; no page is ever answered.
                if not asked.is_set():
                    asked.set()
                    os.kill(os.getpid(), signal.SIGINT)
                never.wait()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", "1")
            self.end_headers()
            self.wfile.write(b"x")

        def log_message(self, *args):
            pass

    httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Slow)
    threading.Thread(target=httpd.serve_forever, daemon=True).start()
    site = "http://127.0.0.1:%d" % httpd.server_port
    set_connectivity_probe_url(site + "/probe")
    try:
        WebScraperExecutor([site + "/%d" % n for n in range(40)],
                           custom_settings={"CONCURRENT_REQUESTS": 1}).get_url_content_pairs()
        print("finished without an interrupt")
    except KeyboardInterrupt:
        print("interrupted")
""")


def test_ctrl_c_ends_a_crawl_with_keyboard_interrupt():
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    done = subprocess.run([sys.executable, "-c", INTERRUPT], capture_output=True, text=True, timeout=60, env=env)
    assert done.stdout.strip() == "interrupted", done.stderr


def test_the_zyte_page_spider_needs_a_key_before_any_traffic(site, monkeypatch):
    import vorn_tessary.downloader.html.scraper.scraper.spiders as spiders
    from vorn_tessary.downloader.html.exception import ZyteApiKeyNotProvidedException

    class Zyte(ScrapeSpider):
        name = "zyte_scrape_spider"

    class ZyteChild(Zyte):
        pass

    monkeypatch.setattr(spiders, "ZyteScrapeSpider", Zyte, raising=False)
    set_connectivity_probe_url("http://127.0.0.1:1/")  # never reached
    try:
        for options in ({}, {"zyte_api_key": None}):
            with pytest.raises(ZyteApiKeyNotProvidedException, match="Zyte API Key not provided."):
                WebScraperExecutor([site + "/page"], spider_type=Zyte, **options).get_url_content_pairs()
    finally:
        set_connectivity_probe_url(site + "/probe")
    for spider, options in ((Zyte, {"zyte_api_key": ""}), (ZyteChild, {})):
        run = WebScraperExecutor([site + "/page"], spider_type=spider, custom_settings=SERIAL, **options)
        assert run.get_url_content_pairs() == [(site + "/page", b"<p>page</p>")]


def test_python_callbacks_errbacks_and_an_async_start_join_the_native_crawl(site):
    from vorn_tessary.downloader.html.scraper.scraper.spiders.scrape_spider import _native

    class Chain(ScrapeSpider):
        async def start(self):
            yield Request(site + "/page", callback=self.first)
            yield Request(site + "/missing", errback=self.failed)

        def first(self, response):
            self.callback(response.url, b"first")
            yield response.follow("/latin", callback=self.second)

        async def second(self, response):
            self.callback(response.url, b"second")

        def failed(self, failure):
            assert isinstance(failure, _native.Failure) and failure.status == 404
            self.callback(failure.request.url, failure.value)

    pairs = dict(WebScraperExecutor([], spider_type=Chain, custom_settings=SERIAL).get_url_content_pairs())
    assert pairs.pop(site + "/page") == b"first" and pairs.pop(site + "/latin") == b"second"
    assert isinstance(pairs.pop(site + "/missing"), RequestFailedError) and not pairs

    class Bad(ScrapeSpider):
        def start_requests(self):
            yield site + "/page"  # not a Request

    with pytest.raises(TypeError, match="Request"):
        WebScraperExecutor([], spider_type=Bad, custom_settings=SERIAL).get_url_content_pairs()
