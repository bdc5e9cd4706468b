#!/usr/bin/python3
"""Indexing and paging chunks: our full-text indexer against the Python code
a user would otherwise write.

Indexes 100,000 chunks of one file and reads them back page by page (pages of
1,000, in chunk order), into
- the embedded store, against Python's sqlite3 + json with the same schema
  (indexed file id and order, FTS5 full text) and LIMIT/OFFSET pages;
- OpenSearch, against opensearch-py (helpers.bulk, then search_after pages).
Both sides must read back the same element dictionaries. "All cores" runs one
file per core at once: ours in threads (the GIL is released), the peers in
processes.

Needs the test environment (opensearch-py) and an OpenSearch node:
    scripts/with-test-servers $(scripts/test-venv) bench/stores.py
with PYTHONPATH=build/python. VT_BENCH_CHUNKS changes the number of chunks.
An argument "one" or "all" runs only the one-thread or the all-cores lines,
so the one-thread lines can run on one core (taskset -c 3 python ... one).
"""
import json
import multiprocessing
import os
import shutil
import sqlite3
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from vorn_tessary.indexer.fulltext import FulltextDBIndexer

try:
    from opensearchpy import OpenSearch, helpers
except ImportError:
    sys.exit("bench/stores.py: opensearch-py is missing; run it with $(scripts/test-venv)")

CHUNKS = int(os.environ.get("VT_BENCH_CHUNKS", "100000"))
PAGE = 1000
OS_URL = os.environ.get("VT_OPENSEARCH_URL")
if not OS_URL:
    sys.exit("bench/stores.py: VT_OPENSEARCH_URL is not set; run it through scripts/with-test-servers")


def chunks(file_id, count):
    out = []
    for n in range(1, count + 1):
        cid = f"{file_id}-{n:06d}"
        out.append({
            "text": f"Pasal {n}. Setiap orang berhak atas perlindungan hukum yang adil nomor {n}.",
            "structure": "paragraph",
            "metadata": {"source": "uu-12-2024.pdf", "source_type": "pdf",
                         "loaded_datetime": "2024-05-01 10:00:00", "page_number": n // 40 + 1,
                         "file_id": file_id, "chunk_id": cid,
                         "previous_chunk": f"{file_id}-{n - 1:06d}" if n > 1 else None,
                         "next_chunk": f"{file_id}-{n + 1:06d}" if n < count else None,
                         "parent_chunk": None, "children_chunk": None, "order": float(n)}})
    return out


# ---- ours ------------------------------------------------------------------

def ours(indexer, opts, file_id, elements):
    result = indexer.index_file_chunks(elements, file_id, batch_size=PAGE, **opts)
    assert result["success"], result
    pages, page = [], 0
    while True:
        got = indexer.get_file_chunks(file_id, page, PAGE, **opts)
        pages.extend(got["chunks"])
        if not got["pagination"]["has_next"]:
            return pages
        page += 1


# ---- Python sqlite3 + json ----------------------------------------------------

SCHEMA = """
CREATE TABLE IF NOT EXISTS records (rid INTEGER PRIMARY KEY, id TEXT UNIQUE NOT NULL,
  content TEXT NOT NULL, metadata TEXT NOT NULL, structure TEXT, file_id TEXT, ord REAL);
CREATE INDEX IF NOT EXISTS records_file ON records (file_id, ord);
CREATE VIRTUAL TABLE IF NOT EXISTS records_fts USING fts5(content, content='records', content_rowid='rid');
CREATE TRIGGER IF NOT EXISTS records_ai AFTER INSERT ON records BEGIN
  INSERT INTO records_fts (rowid, content) VALUES (new.rid, new.content); END;
CREATE TRIGGER IF NOT EXISTS records_ad AFTER DELETE ON records BEGIN
  INSERT INTO records_fts (records_fts, rowid, content) VALUES ('delete', old.rid, old.content); END;
"""


def sqlite_peer(path, file_id, elements):
    db = sqlite3.connect(path, timeout=60)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    db.executescript(SCHEMA)
    with db:
        db.execute("DELETE FROM records WHERE file_id = ?", (file_id,))
        db.executemany(
            "INSERT INTO records (id, content, metadata, structure, file_id, ord) VALUES (?, ?, ?, ?, ?, ?)"
            " ON CONFLICT (id) DO UPDATE SET content = excluded.content, metadata = excluded.metadata",
            [(e["metadata"]["chunk_id"], e["text"], json.dumps(e["metadata"]), e["structure"],
              e["metadata"]["file_id"], e["metadata"]["order"]) for e in elements])
    out, offset = [], 0
    while True:
        rows = db.execute("SELECT content, structure, metadata FROM records WHERE file_id = ?"
                          " ORDER BY ord, id LIMIT ? OFFSET ?", (file_id, PAGE, offset)).fetchall()
        out.extend({"text": t, "structure": s, "metadata": json.loads(m)} for t, s, m in rows)
        if len(rows) < PAGE:
            db.close()
            return out
        offset += PAGE


# ---- opensearch-py --------------------------------------------------------------

MAPPING = {"mappings": {"dynamic": False, "properties": {
    "id": {"type": "keyword"}, "content": {"type": "text"},
    "metadata": {"type": "object", "dynamic": False, "properties": {
        "file_id": {"type": "keyword"}, "chunk_id": {"type": "keyword"},
        "order": {"type": "double"}}}}}}


def opensearch_peer(index, file_id, elements):
    client = OpenSearch(OS_URL, timeout=120)
    if not client.indices.exists(index=index):
        client.indices.create(index=index, body=MAPPING)
    client.delete_by_query(index=index, body={"query": {"term": {"metadata.file_id": file_id}}},
                           conflicts="proceed", refresh=True)
    actions = []
    for e in elements:
        md = dict(e["metadata"], structure=e["structure"])
        actions.append({"_index": index, "_id": md["chunk_id"],
                        "_source": {"id": md["chunk_id"], "content": e["text"], "metadata": md}})
    _, errors = helpers.bulk(client, actions, chunk_size=PAGE, raise_on_error=True)
    client.indices.refresh(index=index)
    out, after = [], None
    while True:
        body = {"query": {"term": {"metadata.file_id": file_id}}, "size": PAGE,
                "sort": [{"metadata.order": "asc"}, {"id": "asc"}]}
        if after:
            body["search_after"] = after
        hits = client.search(index=index, body=body)["hits"]["hits"]
        for h in hits:
            md = dict(h["_source"]["metadata"])
            structure = md.pop("structure", "uncategorized")
            out.append({"text": h["_source"]["content"], "structure": structure, "metadata": md})
        if len(hits) < PAGE:
            return out
        after = hits[-1]["sort"]


# ---- driver ---------------------------------------------------------------------

def timed(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def run_parallel_threads(fn, jobs):
    with ThreadPoolExecutor(len(jobs)) as pool:
        return list(pool.map(lambda args: fn(*args), jobs))


def _peer_job(args):
    kind, target, file_id, count = args
    elements = chunks(file_id, count)
    start = time.perf_counter()
    out = (sqlite_peer if kind == "sqlite" else opensearch_peer)(target, file_id, elements)
    return time.perf_counter() - start, len(out)


def report(name, ours_s, peer_s, n, ours_threads, peer_procs):
    print(f"{name}: x{peer_s / ours_s:.2f}  ours {n / ours_s:,.0f} chunks/s ({ours_threads}), "
          f"peer {n / peer_s:,.0f} chunks/s ({peer_procs})")


def main():
    parts = sys.argv[1:] or ["one", "all"]
    if any(p not in ("one", "all") for p in parts):
        sys.exit("bench/stores.py: the arguments are 'one' and 'all'")
    cores = os.cpu_count() or 1
    elements = chunks("f", CHUNKS)
    tmp = tempfile.mkdtemp(prefix="vt-bench-stores-")
    try:
        fulltext = FulltextDBIndexer()
        sq_opts = {"db_engine": "chroma",
                   "db_config": {"collection_name": "bench", "persist_directory": os.path.join(tmp, "ours")}}
        os_opts = {"db_engine": "opensearch", "db_config": {"index_name": "vt-bench-ours", "url": OS_URL}}
        if "one" in parts:
            one_thread(fulltext, sq_opts, os_opts, elements, tmp)
        if "all" in parts:
            all_cores(fulltext, sq_opts, os_opts, cores, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def one_thread(fulltext, sq_opts, os_opts, elements, tmp):
    t_ours, got = timed(lambda: ours(fulltext, sq_opts, "f", elements))
    t_peer, want = timed(lambda: sqlite_peer(os.path.join(tmp, "peer.sqlite3"), "f", elements))
    for e in got:
        assert "em_invoker_kwargs" not in e["metadata"]
    assert got == want, "the embedded store and sqlite3 + json read back different chunks"
    report("embedded store vs sqlite3+json, 1 thread", t_ours, t_peer, CHUNKS,
           "1 thread", "1 process")

    # The node's JIT warms up on both sides' requests before anything is timed.
    warm = chunks("w", 5000)
    ours(fulltext, {"db_engine": "opensearch",
                    "db_config": {"index_name": "vt-bench-warm", "url": OS_URL}}, "w", warm)
    opensearch_peer("vt-bench-warm-peer", "w", warm)
    t_ours, got = timed(lambda: ours(fulltext, os_opts, "f", elements))
    t_peer, want = timed(lambda: opensearch_peer("vt-bench-peer", "f", elements))
    assert got == want, "OpenSearch read back different chunks through ours and opensearch-py"
    report("OpenSearch vs opensearch-py, 1 thread", t_ours, t_peer, CHUNKS,
           "1 thread", "1 process")


def all_cores(fulltext, sq_opts, os_opts, cores, tmp):
    # One file per core at once.
    per = CHUNKS // cores
    files = [f"p{i}" for i in range(cores)]
    for label, opts, kind, target in (
            ("embedded store vs sqlite3+json", sq_opts, "sqlite", os.path.join(tmp, "peer-all.sqlite3")),
            ("OpenSearch vs opensearch-py", os_opts, "opensearch", "vt-bench-peer-all")):
        inputs = {f: chunks(f, per) for f in files}
        start = time.perf_counter()
        outs = run_parallel_threads(lambda f: ours(fulltext, opts, f, inputs[f]), [(f,) for f in files])
        t_ours = time.perf_counter() - start
        assert all(len(o) == per for o in outs)
        if kind == "opensearch":  # made once, before the processes race to make it
            client = OpenSearch(OS_URL)
            if not client.indices.exists(index=target):
                client.indices.create(index=target, body=MAPPING)
        ctx = multiprocessing.get_context("fork")
        with ctx.Pool(cores) as pool:
            start = time.perf_counter()
            peer_runs = pool.map(_peer_job, [(kind, target, f, per) for f in files])
            t_peer = time.perf_counter() - start
        assert all(n == per for _, n in peer_runs)
        report(f"{label}, all cores", t_ours, t_peer, per * cores,
               f"{cores} threads", f"{cores} processes")


if __name__ == "__main__":
    main()
