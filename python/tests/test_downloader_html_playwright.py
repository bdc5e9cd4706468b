"""PlaywrightDownloader from Python: the page record, the retry policy and its
log records, release of the browser on every road (Ctrl-C included), over a
loopback site in Debian's headless Chromium."""
import _thread
import http.server
import json
import logging
import os
import socket
import threading

import pytest

from sanitized_run import needs_browser
from vorn_tessary._native import browser as native_browser
from vorn_tessary.downloader.html import PlaywrightDownloader
from vorn_tessary.downloader.html.playwright_downloader import PlaywrightError

pytestmark = needs_browser

LOGGER = "vorn_tessary.downloader.html.playwright_downloader"


class Site:
    """Pages by path: (status, headers, body) or (status, headers, body,
    hold): `hold` is called as the page is asked for, and the page is then
    never answered (until the site closes)."""

    def __init__(self):
        self.pages = {}
        self.closing = threading.Event()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                status, headers, body, *hold = site.pages.get(self.path, (404, {}, "missing"))
                if hold:
                    hold[0]()
                    site.closing.wait()
                    return
                data = body.encode()
                self.send_response(status)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.server.server_port}{path}"


@pytest.fixture(scope="module")
def site():
    s = Site()
    yield s
    s.closing.set()
    s.server.shutdown()


@pytest.fixture
def launched(monkeypatch):
    """The browsers the downloads launch, to check that each is gone after."""
    browsers = []
    launch = native_browser.Browser.launch

    def recording(*args, **kwargs):
        b = launch(*args, **kwargs)
        browsers.append((b, b.pid))
        return b

    monkeypatch.setattr(native_browser.Browser, "launch", staticmethod(recording))
    yield browsers
    for b, pid in browsers:
        assert b.pid == -1 and not b.connected
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)  # reaped: not even a zombie is left


# The limit of navigations, waits and prints that must succeed: the download
# default (5 s, at network idle) is more than a loaded core always gives a
# fresh browser.
NAVIGATION = 120000


def messages(caplog):
    return [(r.levelname, r.getMessage()) for r in caplog.records if r.name == LOGGER]


@pytest.mark.parametrize("source, message", [
    ("", "Source URL cannot be empty"),
    ("  ", "Source URL cannot be empty"),
    ("example.com", "Source URL must have a scheme (e.g., http:// or https://): example.com"),
    ("http://", "Source URL must have a valid domain: http://"),
    ("file://localhost/etc/passwd", "Source URL must use http or https: file://localhost/etc/passwd"),
    ("chrome://version/", "Source URL must use http or https: chrome://version/"),
])
def test_bad_urls_fail_before_any_browser_starts(source, message, launched, tmp_path, caplog):
    with pytest.raises(ValueError) as info:
        PlaywrightDownloader().download(source, str(tmp_path))
    assert str(info.value) == message
    assert launched == [] and messages(caplog) == []


def test_saves_the_page_as_the_scripts_left_it(site, launched, tmp_path, caplog):
    site.pages["/built"] = (200, {}, "<p>served</p><script>setTimeout(() => document.body"
                            ".insertAdjacentHTML('beforeend', '<p id=late>caf\u00e9</p>'), 300)</script>")
    caplog.set_level(logging.DEBUG, LOGGER)
    source = " " + site.url("/built") + " "  # blanks pass the check and stay in the record
    assert PlaywrightDownloader().timeout == 5000
    paths = PlaywrightDownloader(user_agent="vt-test/1.0", timeout=NAVIGATION).download(
        source, str(tmp_path), wait_for_selector="#late", unknown_option=1)
    assert len(paths) == 1 and os.path.dirname(paths[0]) == str(tmp_path)
    with open(paths[0], encoding="utf-8") as f:
        text = f.read()
    record = json.loads(text)
    assert list(record) == ["element_metadata", "content"]
    assert list(record["element_metadata"]) == ["source", "source_type", "loaded_datetime"]
    assert record["element_metadata"]["source"] == source
    assert record["element_metadata"]["source_type"] == "html"
    assert '<p id="late">caf\u00e9</p>' in record["content"] and "\\u00e9" in text
    assert messages(caplog) == [
        ("INFO", "Downloading HTML content from: " + source),
        ("INFO", "Navigating to URL: " + source),
        ("DEBUG", "Waiting for selector: #late"),
        ("INFO", "Successfully downloaded HTML content from: " + source),
    ]
    assert len(launched) == 1


def test_time_outs_are_retried_with_back_off(site, launched, tmp_path, caplog):
    site.pages["/hang"] = (200, {}, "late", lambda: None)  # never answered
    url = site.url("/hang")
    caplog.set_level(logging.INFO, LOGGER)
    with pytest.raises(PlaywrightError) as info:
        PlaywrightDownloader(timeout=300, backoff_factor=0.01).download(url, str(tmp_path))
    err = "Page.goto: Timeout 300ms exceeded."
    assert str(info.value) == err
    assert messages(caplog) == [
        ("INFO", "Downloading HTML content from: " + url),
        ("INFO", "Navigating to URL: " + url),
        ("WARNING", f"Navigation attempt 1/3 failed for {url}: {err}"),
        ("INFO", f"Retrying navigation to {url} (attempt 2/3) after 0.01 seconds"),
        ("INFO", "Navigating to URL: " + url),
        ("WARNING", f"Navigation attempt 2/3 failed for {url}: {err}"),
        ("INFO", f"Retrying navigation to {url} (attempt 3/3) after 0.02 seconds"),
        ("INFO", "Navigating to URL: " + url),
        ("WARNING", f"Navigation attempt 3/3 failed for {url}: {err}"),
        ("ERROR", f"Failed to navigate to {url} after 3 attempts"),
    ]
    assert os.listdir(tmp_path) == []


def test_failures_a_retry_cannot_mend_end_at_once(site, launched, tmp_path, caplog):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        closed = f"http://127.0.0.1:{s.getsockname()[1]}/"  # nobody listens once closed
    # A redirect from the caller's host to another host on this machine is
    # refused by the URL guard.
    site.pages["/away"] = (302, {"Location": f"http://localhost:{site.server.server_port}/"}, "")
    for url, name in [(closed, "net::ERR_CONNECTION_REFUSED"), (site.url("/away"), "net::ERR_BLOCKED_BY_CLIENT")]:
        caplog.clear()
        with pytest.raises(PlaywrightError) as info:
            PlaywrightDownloader(timeout=NAVIGATION).download(url, str(tmp_path))
        assert name in str(info.value)
        assert [m for m in messages(caplog) if m[0] != "INFO"] == [
            ("ERROR", f"Non-retryable Playwright error occurred for {url}: {info.value}. Skipping retries.")]


def test_selector_wait_takes_its_own_limit(site, launched, tmp_path, caplog):
    site.pages["/plain"] = (200, {}, "<p>plain</p>")
    downloader = PlaywrightDownloader(max_retries=0, timeout=NAVIGATION)
    with pytest.raises(PlaywrightError, match="Timeout 200ms exceeded"):
        downloader.download(site.url("/plain"), str(tmp_path), wait_for_selector="#never", wait_timeout=200)
    # No selector, or an empty one: no wait, whatever the limit.
    for options in ({"wait_timeout": 1}, {"wait_for_selector": ""}):
        assert len(downloader.download(site.url("/plain"), str(tmp_path), **options)) == 1


class BrokenRelease:
    def close(self):
        raise OSError("already gone")


def test_release_goes_on_past_a_failing_step_and_missing_page(site, launched, tmp_path, caplog):
    class NoPage(PlaywrightDownloader):
        def _setup_playwright(self):
            resources = super()._setup_playwright()
            resources["page"].close()
            resources["page"] = None
            resources["context"] = BrokenRelease()
            return resources

    with pytest.raises(RuntimeError, match="^Page object not found in resources$"):
        NoPage().download(site.url("/plain"), str(tmp_path))
    assert ("WARNING", "Failed to close context: already gone") in messages(caplog)
    assert not any("Navigation attempt" in m for _, m in messages(caplog))


def test_ctrl_c_ends_a_load_and_releases_the_browser(site, launched, tmp_path):
    # A page that never answers, with no time limit: only the Ctrl-C, sent as
    # the browser asks for the page, ends the load. Once only: a second request
    # for it would bring a Ctrl-C after the call, in pytest itself.
    first = threading.Lock()
    site.pages["/stall"] = (200, {}, "late", lambda: first.acquire(blocking=False) and _thread.interrupt_main())
    with pytest.raises(KeyboardInterrupt):
        PlaywrightDownloader(timeout=0).download(site.url("/stall"), str(tmp_path))
    assert len(launched) == 1


def test_the_browser_binding_prints_the_rendered_page_to_pdf(site, launched):
    fitz = pytest.importorskip("fitz")
    site.pages["/printed"] = (200, {}, "<body><script>document.body.innerHTML = "
                              "'<h1>Printed by script</h1>'</script></body>")
    browser = native_browser.Browser.launch()
    launched.append((browser, browser.pid))
    try:
        page = browser.new_context().new_page()
        page.goto(site.url("/printed"), wait_until="load", timeout=NAVIGATION)
        pdf = page.pdf(timeout=NAVIGATION)
    finally:
        browser.close()
    doc = fitz.open(stream=pdf, filetype="pdf")
    assert doc.page_count == 1
    assert (round(doc[0].rect.width), round(doc[0].rect.height)) == (612, 792)  # Letter
    assert "Printed by script" in doc[0].get_text()


def test_a_page_cannot_open_a_websocket_to_an_address_the_guard_refuses(site, launched):
    # Interception never sees WebSockets: the browser must not open them itself. The page's
    # host is trusted as the caller named it ("localhost"); 127.0.0.1 is another host.
    # The page marks the socket's end; by then a connection let through would be waiting
    # in the listener's queue.
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    listener.setblocking(False)
    port = listener.getsockname()[1]
    site.pages["/socket"] = (200, {}, f"<body><script>const ws = new WebSocket('ws://127.0.0.1:{port}/');"
                             "ws.onclose = () => document.body.insertAdjacentHTML('beforeend', '<p id=ended>ended</p>');"
                             "</script>loaded</body>")
    browser = native_browser.Browser.launch()
    launched.append((browser, browser.pid))
    try:
        page = browser.new_context().new_page()
        page.goto(site.url("/socket").replace("127.0.0.1", "localhost"), wait_until="load", timeout=NAVIGATION)
        page.wait_for_selector("#ended", timeout=NAVIGATION)
        assert "loaded" in page.content()
        with pytest.raises(BlockingIOError):
            listener.accept()[0].close()
    finally:
        browser.close()
        listener.close()


def test_a_retry_gets_a_fresh_page_and_request_budget(site, launched, tmp_path, monkeypatch):
    site.pages["/flood"] = (200, {}, "<script>for (let i = 0; i < 60; i++) fetch('/r' + i)</script>")
    launch = native_browser.Browser.launch
    monkeypatch.setattr(native_browser.Browser, "launch",
                        staticmethod(lambda **kw: launch(**dict(kw, max_requests_per_page=50))))
    with pytest.raises(PlaywrightError) as info:
        PlaywrightDownloader(wait_until="load", backoff_factor=0.01, timeout=NAVIGATION).download(
            site.url("/flood"), str(tmp_path), wait_for_selector="#never", wait_timeout=300)
    # Each attempt loaded the page and ran out of time waiting; none was refused for the last one's requests.
    assert "Timeout 300ms exceeded" in str(info.value)
    assert len(launched) == 1
