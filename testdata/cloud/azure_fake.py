"""A loopback stand-in for an Azure AI Document Intelligence resource, as
its REST API documents it: POST .../documentModels/<model>:analyze answers
202 with an Operation-Location on this server; each GET of that location
answers the next of `polls` (the last repeats). Used by the pytest suite
and by check_azure_sdk.py, which points the service's own Python client at
it.

    fake = AzureFake(polls=[(200, AzureFake.succeeded({"pages": []}))])
    ... fake.url ...
    fake.close()
"""
import http.server
import json
import threading


class AzureFake(http.server.ThreadingHTTPServer):
    def __init__(self, polls=None, analyze=None):
        self.analyze = analyze  # (status, body): an answer other than 202
        self.polls = polls or [(200, self.succeeded({"pages": [{"pageNumber": 1}]}))]
        self.requests = []  # (method, path, headers, body)
        super().__init__(("127.0.0.1", 0), _Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"

    @staticmethod
    def succeeded(analyze_result):
        return {"status": "succeeded", "createdDateTime": "2024-01-01T00:00:00Z",
                "lastUpdatedDateTime": "2024-01-01T00:00:01Z", "analyzeResult": analyze_result}

    def close(self):
        self.shutdown()
        self.server_close()


class _Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def _answer(self, status, body, headers=()):
        data = json.dumps(body).encode() if body is not None else b""
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.requests.append(("POST", self.path, dict(self.headers), body))
        if self.server.analyze:
            return self._answer(*self.server.analyze)
        location = (self.server.url + "/documentintelligence/documentModels/prebuilt-layout/"
                    "analyzeResults/r-1?api-version=2024-11-30")
        self._answer(202, None, [("Operation-Location", location), ("apim-request-id", "r-1")])

    def do_GET(self):
        polls = sum(1 for r in self.server.requests if r[0] == "GET")
        self.server.requests.append(("GET", self.path, dict(self.headers), b""))
        self._answer(*self.server.polls[min(polls, len(self.server.polls) - 1)])
