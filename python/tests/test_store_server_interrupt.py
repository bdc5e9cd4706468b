"""Ctrl-C in an index write to the real OpenSearch and Elasticsearch nodes
of scripts/with-test-servers (VT_OPENSEARCH_URL, VT_ELASTICSEARCH_URL): the
caller gets KeyboardInterrupt, no pool thread keeps working, and the file's
chunks in the store are its earlier ones, not a part of the new ones."""
import json
import os
import subprocess
import sys
import textwrap
import urllib.request
import uuid

import pytest

ENGINES = {"opensearch": "VT_OPENSEARCH_URL", "elasticsearch": "VT_ELASTICSEARCH_URL"}

SCRIPT = textwrap.dedent("""
    import json, os, signal, sys, threading, urllib.request
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from vorn_tessary import _native
    from vorn_tessary.indexer.vector import VectorDBIndexer

    engine, url, index, where = sys.argv[1:5]
    opts = {"em_invoker_kwargs": {"model_id": "hashed/8"}, "db_engine": engine,
            "db_config": {"index_name": index, "url": url}, "batch_size": 5}

    def chunks(n, word):
        return [{"text": f"{word} chunk {i}", "structure": "paragraph",
                 "metadata": {"source": "a.pdf", "source_type": "pdf",
                              "loaded_datetime": "2024-01-01 00:00:00", "file_id": "f",
                              "chunk_id": f"f-{i}", "order": float(i)}} for i in range(n)]

    def post(path, body=None):
        req = urllib.request.Request(url + path, method="POST",
                                     data=None if body is None else json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req) as r:
            return json.load(r)

    def new_ones_visible():
        post(f"/{index}/_refresh")
        return post(f"/{index}/_count", {"query": {"match": {"content": "new"}}})["count"] > 0

    def interrupt_mid_write():
        # Once the first new batches are in (the write goes on for thousands
        # more), never after a guessed time.
        while not new_ones_visible():
            threading.Event().wait(0.002)
        os.kill(os.getpid(), signal.SIGINT)

    indexer = VectorDBIndexer()
    assert indexer.index_file_chunks(chunks(20, "old"), "f", **opts)["success"]
    threading.Thread(target=interrupt_mid_write, daemon=True).start()
    def write():
        indexer.index_file_chunks(chunks(3000, "new"), "f", **opts)
        print("finished without an interrupt")

    if where == "main":
        try:
            write()
            sys.exit(1)
        except KeyboardInterrupt:
            pass
    else:
        # The write runs on a thread of the caller's; Ctrl-C reaches the
        # main thread, and the write stops and cleans up on its own thread.
        # The main thread waits on an event, not in join(): a join cut
        # short by KeyboardInterrupt marks a running thread as finished.
        done = threading.Event()

        def run():
            try:
                write()
            finally:
                done.set()

        threading.Thread(target=run).start()
        try:
            while not done.wait(0.05):
                pass
            sys.exit(1)
        except KeyboardInterrupt:
            done.wait()
    print("busy", _native._testing.pool_stats()[1])
    page = indexer.get_file_chunks("f", page=0, size=5000, **opts)
    print("texts", json.dumps(sorted(c["text"] for c in page["chunks"])))
""")


@pytest.mark.parametrize("where", ["main", "thread"])
@pytest.mark.parametrize("engine", sorted(ENGINES))
def test_ctrl_c_mid_bulk_leaves_the_earlier_chunks(engine, where):
    url = os.environ.get(ENGINES[engine])
    if not url:
        pytest.skip(f"{ENGINES[engine]} is not set: run under scripts/with-test-servers")
    index = "vt-interrupt-" + uuid.uuid4().hex[:12]
    out = subprocess.run([sys.executable, "-c", SCRIPT, engine, url, index, where], capture_output=True,
                         text=True, timeout=300,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    try:
        assert out.returncode == 0, out.stdout + out.stderr
        lines = out.stdout.splitlines()
        assert "busy 0" in lines, out.stdout  # no pool thread still working for it
        texts = json.loads(next(line for line in lines if line.startswith("texts "))[6:])
        assert texts == sorted(f"old chunk {i}" for i in range(20))
    finally:
        try:
            urllib.request.urlopen(urllib.request.Request(f"{url}/{index}", method="DELETE")).close()
        except OSError:
            pass
