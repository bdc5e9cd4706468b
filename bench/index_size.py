#!/usr/bin/python3
"""Index bytes per page and peak memory: examples/document_search.py's whole
index folder against the Python road a user would otherwise build (PyMuPDF
text per page, langchain-text-splitters at 1,000 characters, sqlite3 with
one chunk table and an FTS5 index), over the same folder of PDFs; then where
our bytes go (each table and index of the store file, and per collection
its texts, metadata and vectors).

    PYTHONPATH=build/python /usr/bin/python3 bench/index_size.py [FOLDER]

Without FOLDER it makes 30 manuals of 300 pages (examples/make_sample_pdf.py).
Each side runs in a child process of its own; peak memory is that child's
maximum resident set (ru_maxrss of the child alone).
"""
import argparse
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

PEER = r"""
import json, os, sqlite3, sys
sys.path.insert(0, {here!r})
from peers import require
fitz = require("fitz")
require("langchain_text_splitters")
from langchain_text_splitters import RecursiveCharacterTextSplitter
folder, db_path = sys.argv[1], sys.argv[2]
splitter = RecursiveCharacterTextSplitter(chunk_size=1000, chunk_overlap=0)
db = sqlite3.connect(db_path)
db.execute("CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id TEXT, chunk_id TEXT,"
           " page INTEGER, text TEXT, metadata TEXT)")
db.execute("CREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='chunks', content_rowid='id')")
pages = 0
for root, _, names in os.walk(folder):
    for name in sorted(names):
        if not name.lower().endswith(".pdf"):
            continue
        path = os.path.join(root, name)
        rows = []
        with fitz.open(path) as doc:
            for n, page in enumerate(doc):
                pages += 1
                for i, text in enumerate(splitter.split_text(page.get_text())):
                    meta = {{"source": path, "page": n + 1, "order": len(rows)}}
                    rows.append((name, f"{{name}}-{{n + 1}}-{{i}}", n + 1, text, json.dumps(meta)))
        with db:
            first = db.execute("SELECT coalesce(max(id), 0) FROM chunks").fetchone()[0]
            db.executemany("INSERT INTO chunks (file_id, chunk_id, page, text, metadata)"
                           " VALUES (?, ?, ?, ?, ?)", rows)
            db.execute("INSERT INTO chunks_fts (rowid, text) SELECT id, text FROM chunks"
                       " WHERE id > ?", (first,))
db.close()
print(pages)
"""


def peak_of(argv):
    pid = os.fork()
    if pid == 0:
        with open(os.devnull, "w") as null:
            os.dup2(null.fileno(), 2)
        os.execv(argv[0], argv)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status):
        sys.exit(f"bench/index_size.py: {' '.join(argv)} failed")
    return usage.ru_maxrss * 1024


def folder_bytes(path):
    total = 0
    for root, _, names in os.walk(path):
        for name in names:
            total += os.path.getsize(os.path.join(root, name))
    return total


def pages_in(folder):
    import fitz
    n = 0
    for root, _, names in os.walk(folder):
        for name in names:
            if name.lower().endswith(".pdf"):
                with fitz.open(os.path.join(root, name)) as doc:
                    n += doc.page_count
    return n


def breakdown(index_dir, pages):
    """Prints where the store file's bytes go."""
    for name in sorted(os.listdir(index_dir)):
        size = os.path.getsize(os.path.join(index_dir, name))
        print(f"  file {name}: {size:,} bytes ({size / pages:,.0f} per page)")
    store = os.path.join(index_dir, "vorn_store.sqlite3")
    db = sqlite3.connect(f"file:{store}?mode=ro", uri=True)
    print("  store pages by table and index:")
    for name, size in db.execute("SELECT name, sum(pgsize) FROM dbstat GROUP BY name"
                                 " ORDER BY 2 DESC"):
        print(f"    {name}: {size:,} bytes ({size / pages:,.0f} per page)")
    free = db.execute("PRAGMA freelist_count").fetchone()[0] * db.execute("PRAGMA page_size").fetchone()[0]
    print(f"    free pages: {free:,} bytes")
    print("  per collection (column bytes as stored, texts and metadata packed):")
    for row in db.execute("SELECT collection, count(*), sum(length(CAST(content AS BLOB))),"
                          " sum(length(CAST(metadata AS BLOB))), sum(coalesce(length(embedding), 0)),"
                          " sum(length(CAST(id AS BLOB)))"
                          " FROM vt_records GROUP BY collection"):
        coll, n, text, meta, vec, ids = row
        print(f"    {coll}: {n:,} records; text {text:,}, metadata {meta:,}, vectors {vec:,},"
              f" ids {ids:,} bytes; per page {(text + meta + vec + ids) / pages:,.0f}")
    sample = db.execute("SELECT collection FROM vt_records LIMIT 1").fetchone()
    db.close()
    if sample:
        # Read through the store: it keeps metadata packed.
        from vorn_datastore import ChromaDataStore, QueryOptions
        store = ChromaDataStore(collection_name=sample[0], persist_directory=index_dir)
        store.with_fulltext()
        record = store.fulltext.retrieve(None, QueryOptions(limit=1))[0]
        keys = {k: len(json.dumps(v)) for k, v in record.metadata.items()}
        print("  one record's metadata (unpacked), bytes per key:",
              ", ".join(f"{k} {v}" for k, v in sorted(keys.items(), key=lambda kv: -kv[1])))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder", nargs="?", help="PDFs to index (default: 30 generated manuals)")
    ap.add_argument("--files", type=int, default=30)
    ap.add_argument("--pages", type=int, default=300)
    a = ap.parse_args(argv)
    tmp = tempfile.mkdtemp(prefix="vt-index-size-")
    try:
        folder = a.folder
        if not folder:
            folder = os.path.join(tmp, "pdfs")
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "examples", "make_sample_pdf.py"),
                            "--folder", folder, "--files", str(a.files), "--pages", str(a.pages)],
                           check=True, stdout=subprocess.DEVNULL)
        pages = pages_in(folder)
        ours_dir = os.path.join(tmp, "ours")
        ours_peak = peak_of(["/usr/bin/python3", os.path.join(ROOT, "examples", "document_search.py"),
                             "--index", ours_dir, folder])
        peer_dir = os.path.join(tmp, "peer")
        os.makedirs(peer_dir)
        peer_peak = peak_of(["/usr/bin/python3", "-c", PEER.format(here=HERE), folder,
                             os.path.join(peer_dir, "peer.sqlite3")])
        ours_bytes, peer_bytes = folder_bytes(ours_dir), folder_bytes(peer_dir)
        print(f"{pages:,} pages: index bytes per page ours {ours_bytes / pages:,.0f} "
              f"(examples/document_search.py's index folder) vs peer {peer_bytes / pages:,.0f} "
              f"(PyMuPDF + langchain-text-splitters + sqlite3 FTS5): x{ours_bytes / peer_bytes:.2f}")
        print(f"peak memory: ours {ours_peak / 2**20:,.0f} MB vs peer {peer_peak / 2**20:,.0f} MB:"
              f" x{ours_peak / peer_peak:.2f}")
        breakdown(ours_dir, pages)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
