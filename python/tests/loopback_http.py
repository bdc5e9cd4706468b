"""The small loopback web sites of the crawl and spider tests: a handler
class served on a free port, and the one way their pages are answered."""
import http.server
import threading


class QuietHandler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, kind, body):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def serve(handler):
    """Serves `handler` on a free loopback port; answers the server and its base URL."""
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, "http://127.0.0.1:%d" % server.server_address[1]


def crawl_site(handler, probe):
    """A module fixture's body: serves `handler` while its tests run, with
    the crawl's connectivity probe asking `probe` of it; yields the base URL."""
    from vorn_tessary.downloader.html.scraper.web_scraper_executor import set_connectivity_probe_url
    server, url = serve(handler)
    set_connectivity_probe_url(url + probe)
    yield url
    server.shutdown()
