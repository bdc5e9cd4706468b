"""GraphIndexer against a real Neo4j behind a loopback proxy that breaks the
connection or answers a transient error partway through a write: the
failure is reported with its code (never as success), what was written is
not claimed, nothing is retried, and indexing again repairs the file."""
import http.client
import http.server
import json
import os
import pathlib
import sys
import threading
import urllib.parse

import pytest

from vorn_datastore.graph import Neo4jGraphCapability
from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tessary.indexer.graph.regulation import GraphIndexer

CORPUS_DIR = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "regulation"
TRANSIENT = {"results": [], "errors": [{"code": "Neo.TransientError.Transaction.DeadlockDetected",
                                        "message": "deadlock detected while trying to acquire locks"}]}


class FaultProxy(http.server.ThreadingHTTPServer):
    """Forwards each request to Neo4j and records its statements. Armed with
    (mode, n), the n-th request from then on is not forwarded: "drop" closes
    the connection without an answer (and so does every later request: the
    server is gone), "transient" answers it with Neo4j's transient error."""
    daemon_threads = True

    def __init__(self, upstream):
        super().__init__(("127.0.0.1", 0), _Forward)
        self.upstream = urllib.parse.urlsplit(upstream)
        self.lock = threading.Lock()
        self.arm(None, 0)

    def arm(self, mode, n):
        with self.lock:
            self.mode, self.fail_at, self.seen, self.forwarded = mode, n, 0, []

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}"


class _Forward(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The answer's head and body go out in two writes: without this, the
    # second waits for the client's delayed acknowledgement of the first.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        proxy = self.server
        with proxy.lock:
            proxy.seen += 1
            failing = proxy.mode and proxy.seen >= proxy.fail_at
            if failing and proxy.mode == "transient" and proxy.seen > proxy.fail_at:
                failing = False
            mode = proxy.mode if failing else None
            if not failing:
                proxy.forwarded.append(json.loads(body))
        if mode == "drop":
            self.close_connection = True
            return
        if mode == "transient":
            self._answer(200, json.dumps(TRANSIENT).encode())
            return
        conn = http.client.HTTPConnection(proxy.upstream.hostname, proxy.upstream.port, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("host", "connection")}
        conn.request("POST", self.path, body, headers)
        answer = conn.getresponse()
        data = answer.read()
        conn.close()
        self._answer(answer.status, data)

    def _answer(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


@pytest.fixture(scope="module")
def neo4j_url():
    url = os.environ.get("VT_NEO4J_URL")
    if not url:
        pytest.skip("no Neo4j server (VT_NEO4J_URL unset): " + os.environ.get("VT_SERVER_ERRORS", ""))
    return url


@pytest.fixture()
def proxy(neo4j_url):
    server = FaultProxy(neo4j_url)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    yield server
    server.shutdown()
    server.server_close()


@pytest.fixture(scope="module")
def chunks():
    if str(CORPUS_DIR) not in sys.path:
        sys.path.insert(0, str(CORPUS_DIR))
    import stamp
    elements = stamp.stamped_document("pp_21_2024_arsip_digital")
    return IDRegulationGraphDataGenerator().generate(IDRegulationChunker().chunk(elements, file_id="pp21"))


def _counts(url, index):
    def one(statement):
        body = json.dumps({"statements": [{"statement": statement, "parameters": {"i": index}}]})
        conn = http.client.HTTPConnection(urllib.parse.urlsplit(url).netloc, timeout=60)
        conn.request("POST", "/db/neo4j/tx/commit", body, {"Content-Type": "application/json"})
        payload = json.loads(conn.getresponse().read())
        conn.close()
        assert not payload["errors"], payload["errors"]
        return payload["results"][0]["data"][0]["row"][0]
    return (one("MATCH (n {index_name: $i}) RETURN count(n)"),
            one("MATCH ()-[r {index_name: $i}]->() RETURN count(r)"))


@pytest.fixture(scope="module")
def complete(neo4j_url, chunks):
    """The node and edge counts of the file indexed without a fault."""
    index = f"faultref{os.getpid()}"
    reference = GraphIndexer(Neo4jGraphCapability(neo4j_url), index)
    assert reference.index_file_chunks(chunks, "pp21")["success"]
    return _counts(neo4j_url, index)


def _merged_node_ids(forwarded):
    """The distinct node ids the forwarded node merges carried."""
    ids = set()
    for request in forwarded:
        for statement in request["statements"]:
            if statement["statement"].startswith("UNWIND $rows AS row MERGE (n:"):
                ids.update(row["id"] for row in statement["parameters"]["rows"])
    return ids


@pytest.mark.parametrize("mode", ["drop", "transient"])
def test_failure_mid_write_is_reported_and_indexing_again_repairs(neo4j_url, proxy, chunks, complete,
                                                                   mode):
    index = f"fault{mode}{os.getpid()}"
    ix = GraphIndexer(Neo4jGraphCapability(proxy.url), index)
    assert ix.index_file_chunks(chunks, "pp21")["success"]  # strategies and schema set up
    proxy.arm(None, 0)
    assert ix.index_file_chunks(chunks, "pp21")["success"]
    requests = proxy.seen  # the file delete, then one request per node group and edge group
    assert requests > 3

    # The file delete and the first node group go through; the second node group fails.
    proxy.arm(mode, 3)
    result = ix.index_file_chunks(chunks, "pp21")
    assert result["success"] is False
    assert (result["nodes_written"], result["edges_written"]) == (0, 0)
    error = result["error"]
    assert error["code"] == "VORN-KRV-INDEX-PARTIAL-WRITE" and error["retryable"] is True
    assert error["context"]["phase"] == "upsert_after_delete"
    assert error["context"]["batchesCommitted"] == 0 and error["context"]["nodesWritten"] == 0
    if mode == "transient":
        assert proxy.seen == 3  # neither the failed batch nor anything after it was sent again
    # The store holds what the forwarded node group wrote and nothing of the failed one.
    assert _counts(neo4j_url, index) == (len(_merged_node_ids(proxy.forwarded)), 0)

    proxy.arm(None, 0)
    assert ix.index_file_chunks(chunks, "pp21")["success"]
    assert _counts(neo4j_url, index) == complete


def test_dropped_delete_fails_as_a_retryable_delete_and_keeps_the_graph(neo4j_url, proxy, chunks):
    index = f"faultdelete{os.getpid()}"
    ix = GraphIndexer(Neo4jGraphCapability(proxy.url), index)
    assert ix.index_file_chunks(chunks, "pp21")["success"]
    before = _counts(neo4j_url, index)
    proxy.arm("drop", 1)
    result = ix.delete_file_chunks("pp21")
    assert result["success"] is False
    assert result["error"]["code"] == "VORN-KRV-INDEX-DELETE-FAILED" and result["error"]["retryable"]
    assert _counts(neo4j_url, index) == before


def test_a_transient_answer_to_a_schema_statement_is_sent_again(proxy, chunks):
    # Two clients setting up a new database at once: Neo4j answers one of
    # them a transient error. The schema statements change nothing when
    # repeated, so they are sent again; the writes themselves never are.
    proxy.arm("transient", 1)
    ix = GraphIndexer(Neo4jGraphCapability(proxy.url), f"faultschema{os.getpid()}")
    assert ix.index_file_chunks(chunks, "pp21")["success"]
    first = proxy.forwarded[0]["statements"][0]["statement"]
    assert first.startswith(("SHOW INDEXES", "CREATE CONSTRAINT")), first


def test_a_neo4j_error_reaches_python_by_its_driver_name(neo4j_url):
    with pytest.raises(Exception) as info:
        Neo4jGraphCapability(neo4j_url).query("THIS IS NOT CYPHER", {})
    error = info.value
    assert (type(error).__name__, type(error).__module__) == ("CypherSyntaxError", "neo4j.exceptions")
    assert error.code == "Neo.ClientError.Statement.SyntaxError"
