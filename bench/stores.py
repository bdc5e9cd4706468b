#!/usr/bin/python3
"""Indexing and paging chunks: our full-text indexer against the Python code
a user would otherwise write.

Indexes the chunks of one file and reads them back page by page (pages of
1,000, in chunk order), into
- the embedded store, against Python's sqlite3 + json with the same kind of
  schema (one table with JSON metadata, indexed file id and order, FTS5 full
  text) and LIMIT/OFFSET pages;
- OpenSearch, against opensearch-py (helpers.bulk, then search_after pages),
  both writing the same documents (see MAPPING).
Both sides must read back the same element dictionaries, checked before
anything is timed. Every round gives each side a store of its own that
starts empty (a new SQLite file, a new index), so neither side ever works
on a store the other one, or an earlier round, has filled; the two sides
take turns going first, and the paired ratios (peer time / our time) are
printed as min / median / max.

"one": both sides in this process, pinned to one core (the OpenSearch node
runs in its own JVM, unpinned, for both sides alike). "all": one file per
core at once, ours in threads of this process (the GIL is released), the
peer in as many processes. "apart": the same, each file into a store of its
own (a folder per file, as a road indexing files side by side writes them;
the embedded store only).

Needs the test environment (opensearch-py) and an OpenSearch node:
    PYTHONPATH=build/python scripts/with-test-servers bench/stores.py [one] [all] [apart]
VT_BENCH_CHUNKS (default 50,000) and VT_BENCH_ROUNDS (default 5) change the
work. The machine may be shared: read the spread, not only the median.
"""
import json
import multiprocessing
import os
import shutil
import sys
import tempfile
import time
import uuid
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

from vorn_tessary.indexer.fulltext import FulltextDBIndexer  # noqa: E402

opensearchpy = require("opensearchpy")
helpers = require("opensearchpy.helpers")
OpenSearch = opensearchpy.OpenSearch

CHUNKS = int(os.environ.get("VT_BENCH_CHUNKS", "50000"))
ROUNDS = int(os.environ.get("VT_BENCH_ROUNDS", "5"))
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

FULLTEXT = FulltextDBIndexer()


def ours(opts, file_id, elements):
    result = FULLTEXT.index_file_chunks(elements, file_id, batch_size=PAGE, **opts)
    assert result["success"], result
    pages, page = [], 0
    while True:
        got = FULLTEXT.get_file_chunks(file_id, page, PAGE, **opts)
        pages.extend(got["chunks"])
        if not got["pagination"]["has_next"]:
            return pages
        page += 1


def embedded_opts(folder):
    return {"db_engine": "chroma",
            "db_config": {"collection_name": "bench", "persist_directory": folder}}


def opensearch_opts(index):
    return {"db_engine": "opensearch", "db_config": {"index_name": index, "url": OS_URL}}


# ---- Python sqlite3 + json ----------------------------------------------------

SCHEMA = """
CREATE TABLE IF NOT EXISTS records (rid INTEGER PRIMARY KEY, id TEXT UNIQUE NOT NULL,
  content TEXT NOT NULL, metadata TEXT NOT NULL, file_id TEXT, ord REAL);
CREATE INDEX IF NOT EXISTS records_file ON records (file_id, ord, id);
CREATE VIRTUAL TABLE IF NOT EXISTS records_fts USING fts5(content, content='records', content_rowid='rid');
CREATE TRIGGER IF NOT EXISTS records_ai AFTER INSERT ON records BEGIN
  INSERT INTO records_fts (rowid, content) VALUES (new.rid, new.content); END;
CREATE TRIGGER IF NOT EXISTS records_ad AFTER DELETE ON records BEGIN
  INSERT INTO records_fts (records_fts, rowid, content) VALUES ('delete', old.rid, old.content); END;
"""


def sqlite_peer(path, file_id, elements):
    # Imported here: importing it starts SQLite, which our module would
    # otherwise find started (it turns SQLite's memory statistics off first).
    import sqlite3
    db = sqlite3.connect(path, timeout=60)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    db.executescript(SCHEMA)
    with db:
        db.execute("DELETE FROM records WHERE file_id = ?", (file_id,))
        rows = []
        for e in elements:
            md = e["metadata"]
            stored = dict(md, structure=e["structure"])
            rows.append((md["chunk_id"], e["text"], json.dumps(stored), md["file_id"], md["order"]))
        db.executemany(
            "INSERT INTO records (id, content, metadata, file_id, ord) VALUES (?, ?, ?, ?, ?)"
            " ON CONFLICT (id) DO UPDATE SET content = excluded.content, metadata = excluded.metadata",
            rows)
    # The total a page answers with (ours counts the file once per walk too).
    total = db.execute("SELECT count(*) FROM records WHERE file_id = ?", (file_id,)).fetchone()[0]
    out, offset = [], 0
    while True:
        got = db.execute("SELECT content, metadata FROM records WHERE file_id = ?"
                         " ORDER BY ord, id LIMIT ? OFFSET ?", (file_id, PAGE, offset)).fetchall()
        for text, metadata in got:
            md = json.loads(metadata)
            structure = md.pop("structure", "uncategorized")
            out.append({"text": text, "structure": structure, "metadata": md})
        if len(got) < PAGE:
            db.close()
            assert total == len(out)
            return out
        offset += PAGE


# ---- opensearch-py --------------------------------------------------------------

# The peer's documents are ours: besides the record, a keyword field with
# one term per metadata value (what lets a filter name any metadata key
# without a mapping per key) and the mark of the write that replaced the
# file's records; reads leave the copy out of the source.
MAPPING = {"mappings": {"dynamic": False, "properties": {
    "id": {"type": "keyword"}, "content": {"type": "text"},
    "vt_replace_mark": {"type": "keyword"},
    "vt_metadata": {"type": "keyword", "doc_values": False},
    "metadata": {"type": "object", "dynamic": False, "properties": {
        "file_id": {"type": "keyword"}, "chunk_id": {"type": "keyword"},
        "order": {"type": "double"}}}}}}
MAPPED = {"file_id": str, "chunk_id": str, "order": (int, float)}


def flat_terms(md):
    """The copy's terms of the benchmark's metadata (flat, scalar values)."""
    terms = []
    for key, value in md.items():
        kind = MAPPED.get(key)
        if value is None or (kind and isinstance(value, kind) and not isinstance(value, bool)):
            continue
        if isinstance(value, str):
            keyword = "s:" + value
        elif isinstance(value, bool):
            keyword = "n:1" if value else "n:0"
        elif isinstance(value, float) and value.is_integer():
            keyword = f"n:{int(value)}"
        elif isinstance(value, (int, float)):
            keyword = f"n:{value!r}"
        else:
            keyword = "j:" + json.dumps(value, separators=(",", ":"), ensure_ascii=False)
        terms.append(f"{key}\0{keyword}")
    return terms


def opensearch_peer(index, file_id, elements):
    client = OpenSearch(OS_URL, timeout=120)
    if not client.indices.exists(index=index):
        client.indices.create(index=index, body=MAPPING)
    client.delete_by_query(index=index, body={"query": {"term": {"metadata.file_id": file_id}}},
                           conflicts="proceed", refresh=True)
    actions, mark = [], uuid.uuid4().hex
    for e in elements:
        md = dict(e["metadata"], structure=e["structure"])
        actions.append({"_index": index, "_id": md["chunk_id"],
                        "_source": {"id": md["chunk_id"], "content": e["text"], "metadata": md,
                                    "vt_metadata": flat_terms(md), "vt_replace_mark": mark}})
    helpers.bulk(client, actions, chunk_size=PAGE, raise_on_error=True)
    client.indices.refresh(index=index)
    out, after = [], None
    while True:
        # Each page answers the file's total, as ours does.
        body = {"query": {"term": {"metadata.file_id": file_id}}, "size": PAGE,
                "sort": [{"metadata.order": "asc"}, {"id": "asc"}], "track_total_hits": True,
                "_source": {"excludes": ["vt_metadata"]}}
        if after:
            body["search_after"] = after
        found = client.search(index=index, body=body)["hits"]
        hits, total = found["hits"], found["total"]["value"]
        for h in hits:
            md = dict(h["_source"]["metadata"])
            structure = md.pop("structure", "uncategorized")
            out.append({"text": h["_source"]["content"], "structure": structure, "metadata": md})
        if len(hits) < PAGE:
            assert total == len(out)
            return out
        after = hits[-1]["sort"]


def same_documents(ours_index, peer_index, ids):
    """Both sides keep the same documents (marks aside, each write has its own)."""
    client = OpenSearch(OS_URL, timeout=120)
    for i in ids:
        a = client.get(index=ours_index, id=i)["_source"]
        b = client.get(index=peer_index, id=i)["_source"]
        for doc in (a, b):
            assert len(doc.pop("vt_replace_mark", "")) == 32
        assert a == b, f"the two sides keep different documents: {a} != {b}"


# ---- fresh stores -----------------------------------------------------------------

class Fresh:
    """A new, empty store per call, for either side; removed afterwards."""

    def __init__(self, engine, tmp):
        self.engine, self.tmp, self.made = engine, tmp, []

    def __call__(self, side):
        name = f"vt-bench-{side}-{uuid.uuid4().hex[:12]}"
        self.made.append(name)
        if self.engine == "opensearch":
            return name
        folder = os.path.join(self.tmp, name)
        os.makedirs(folder)
        return folder if side == "ours" else os.path.join(folder, "peer.sqlite3")

    def clear(self):
        if self.engine == "opensearch":
            client = OpenSearch(OS_URL, timeout=120)
            for name in self.made:
                client.indices.delete(index=name, ignore_unavailable=True)
        else:
            for name in self.made:
                shutil.rmtree(os.path.join(self.tmp, name), ignore_errors=True)
        self.made = []


def our_run(engine, target, file_id, elements):
    opts = opensearch_opts(target) if engine == "opensearch" else embedded_opts(target)
    return ours(opts, file_id, elements)


def peer_run(engine, target, file_id, elements):
    return (opensearch_peer if engine == "opensearch" else sqlite_peer)(target, file_id, elements)


def _peer_job(args):
    engine, target, file_id, count = args
    out = peer_run(engine, target, file_id, chunks(file_id, count))
    return len(out)


# ---- driver ---------------------------------------------------------------------

def compare(label, ours_once, peer_once, ours_side, peer_side):
    ratios = paired_ratios(ours_once, peer_once, rounds=ROUNDS)
    print(report(f"{label}: ours {ours_side} vs peer {peer_side}", ratios), flush=True)


def single_core(engine, label, tmp):
    elements = chunks("f", CHUNKS)
    fresh = Fresh(engine, tmp)

    def ours_once():
        assert len(our_run(engine, fresh("ours"), "f", elements)) == CHUNKS

    def peer_once():
        assert len(peer_run(engine, fresh("peer"), "f", elements)) == CHUNKS

    try:
        with one_core():
            if engine == "opensearch":  # the node's JIT warms up on both sides' requests first
                warm = chunks("w", 5000)
                our_run(engine, fresh("ours"), "w", warm)
                peer_run(engine, fresh("peer"), "w", warm)
            mine, theirs = fresh("ours"), fresh("peer")
            got = our_run(engine, mine, "f", elements)
            want = peer_run(engine, theirs, "f", elements)
            assert got == want, f"{label}: the two sides read back different chunks"
            if engine == "opensearch":
                same_documents(mine, theirs, [e["metadata"]["chunk_id"] for e in elements[:3]])
            fresh.clear()
            compare(f"{label}, one core", ours_once, peer_once, "1 thread", "1 process")
    finally:
        fresh.clear()


def all_cores(engine, label, tmp, apart=False):
    cores = len(os.sched_getaffinity(0))
    per = max(CHUNKS // cores, 1)
    files = [f"p{i}" for i in range(cores)]
    inputs = {f: chunks(f, per) for f in files}
    fresh = Fresh(engine, tmp)
    ctx = multiprocessing.get_context("fork")
    try:
        with ThreadPoolExecutor(cores) as threads, ctx.Pool(cores) as processes:
            def ours_once():
                if apart:
                    targets = {f: fresh("ours") for f in files}
                else:
                    target = fresh("ours")
                    if engine == "chroma":  # the file is made once, before the threads race to make it
                        our_run(engine, target, "none", [])
                    targets = dict.fromkeys(files, target)
                outs = list(threads.map(lambda f: our_run(engine, targets[f], f, inputs[f]), files))
                assert all(len(o) == per for o in outs)

            def peer_once():
                if apart:
                    targets = {f: fresh("peer") for f in files}
                else:
                    target = fresh("peer")
                    if engine == "opensearch":  # made once, before the processes race to make it
                        OpenSearch(OS_URL).indices.create(index=target, body=MAPPING)
                    else:
                        sqlite_peer(target, "none", [])
                    targets = dict.fromkeys(files, target)
                counts = processes.map(_peer_job, [(engine, targets[f], f, per) for f in files])
                assert all(n == per for n in counts)

            stores = "a store per file" if apart else "one store"
            compare(f"{label}, all cores, {stores}", ours_once, peer_once,
                    f"{cores} threads in 1 process", f"{cores} processes of 1 thread")
    finally:
        fresh.clear()


def main():
    parts = sys.argv[1:] or ["one", "all", "apart"]
    if any(p not in ("one", "all", "apart") for p in parts):
        sys.exit("bench/stores.py: the arguments are 'one', 'all' and 'apart'")
    tmp = tempfile.mkdtemp(prefix="vt-bench-stores-")
    try:
        for engine, label in (("chroma", "embedded store vs sqlite3+json"),
                              ("opensearch", "OpenSearch store vs opensearch-py")):
            if "one" in parts:
                single_core(engine, label, tmp)
            if "all" in parts:
                all_cores(engine, label, tmp)
            if "apart" in parts and engine == "chroma":
                all_cores(engine, label, tmp, apart=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
