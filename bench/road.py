#!/usr/bin/python3
"""The whole road, PDF file to searchable index, in pages per second: ours
against the same road built from the Python tools a user would pick.

- ours: PipelineLoader(MuPDFLoader) -> PipelineParser(PDFParser) ->
  StructuredElementChunker -> FulltextDBIndexer on the embedded SQLite
  store (FTS5), in a new index folder per run;
- peer: PyMuPDF (python3-fitz, the same MuPDF) page.get_text("dict") text
  blocks per page -> langchain-text-splitters RecursiveCharacterTextSplitter
  (pinned in scripts/test-requirements.txt) per page -> sqlite3, one table
  and an FTS5 index, in one transaction, in a new file per run.
Both split at 1,000 characters with no overlap. A last line times the
example's whole road (examples/pdf_search.py: table loader, hashed-token
embeddings and the vector store as well) against the same peer: ours does
more work there.

Equal answers first: both sides must cover the same pages, and the peer's
words (a multiset of \\w+ tokens over all its chunks) must be exactly the
words of our chunks plus those of the elements our parser marked header,
footer or footnote, which the chunker leaves out. Only then are the sides
timed (best of 3).

One thread: each side in a child process pinned to one CPU (our page
threads follow the CPUs the process may use). All cores: ours in one process
with its page threads, the peer's pages split over one process per core
(each opens the file and splits its own pages) and written by the parent.

    PYTHONPATH=build/python /usr/bin/python3 bench/road.py [--pages 500] [file.pdf]
"""
import argparse
import collections
import json
import multiprocessing
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

CHUNK_SIZE = 1000
CHUNK_OVERLAP = 0


def _splitter():
    from peers import require
    require("langchain_text_splitters")
    from langchain_text_splitters import RecursiveCharacterTextSplitter
    return RecursiveCharacterTextSplitter(chunk_size=CHUNK_SIZE, chunk_overlap=CHUNK_OVERLAP)


# ---- the peer -------------------------------------------------------------

def _peer_pages(args):
    """(page number, chunks) for pages [start, stop) of the file."""
    import fitz
    path, start, stop = args
    splitter = _splitter()
    out = []
    with fitz.open(path) as doc:
        for n in range(start, stop):
            blocks = doc[n].get_text("dict")["blocks"]
            text = "\n\n".join("\n".join("".join(s["text"] for s in line["spans"])
                                         for line in b["lines"])
                               for b in blocks if b["type"] == 0)
            out.append((n + 1, splitter.split_text(text)))
    return out


def peer_road(path, db_path, processes=1, pool=None):
    """Answers [(page, chunk text)] as stored."""
    import fitz
    with fitz.open(path) as doc:
        pages = doc.page_count
    if processes == 1:
        per_page = _peer_pages((path, 0, pages))
    else:
        step = -(-pages // processes)
        parts = [(path, s, min(s + step, pages)) for s in range(0, pages, step)]
        per_page = [p for part in pool.map(_peer_pages, parts) for p in part]
    db = sqlite3.connect(db_path)
    with db:
        db.execute("CREATE TABLE chunks (id INTEGER PRIMARY KEY, file_id TEXT, chunk_id TEXT,"
                   " page INTEGER, text TEXT, metadata TEXT)")
        db.execute("CREATE VIRTUAL TABLE chunks_fts USING fts5(text, content='chunks',"
                   " content_rowid='id')")
        rows = []
        for page, chunks in per_page:
            for i, text in enumerate(chunks):
                meta = {"source": path, "page": page, "order": len(rows)}
                rows.append(("doc", f"doc-{page}-{i}", page, text, json.dumps(meta)))
        db.executemany("INSERT INTO chunks (file_id, chunk_id, page, text, metadata)"
                       " VALUES (?, ?, ?, ?, ?)", rows)
        db.execute("INSERT INTO chunks_fts (rowid, text) SELECT id, text FROM chunks")
    db.close()
    return [(r[2], r[3]) for r in rows]


# ---- ours -----------------------------------------------------------------

class Ours:
    def __init__(self, full=False):
        from vorn_tessary.chunker.structured_element import StructuredElementChunker
        from vorn_tessary.indexer.fulltext import FulltextDBIndexer
        from vorn_tessary.indexer.vector import VectorDBIndexer
        from vorn_tessary.loader import PipelineLoader
        from vorn_tessary.loader.pdf import MuPDFLoader, PDFPlumberLoader
        from vorn_tessary.parser import PipelineParser
        from vorn_tessary.parser.document import PDFParser
        self.full = full
        self.loader = PipelineLoader()
        self.loader.add_loader(MuPDFLoader())
        if full:
            self.loader.add_loader(PDFPlumberLoader())
        self.parser = PipelineParser()
        self.parser.add_parser(PDFParser())
        self.chunker = StructuredElementChunker(is_parent_structure_info_included=False)
        self.fulltext = FulltextDBIndexer()
        self.vector = VectorDBIndexer() if full else None

    def road(self, path, index_dir):
        """Answers [(pages, chunk text)] as stored."""
        elements = self.parser.parse(self.loader.load(path))
        chunks = self.chunker.chunk(elements, file_id="doc", text_chunk_size=CHUNK_SIZE,
                                    text_chunk_overlap=CHUNK_OVERLAP)
        config = {"collection_name": "doc_text", "persist_directory": index_dir}
        r = self.fulltext.index_file_chunks(chunks, "doc", db_engine="chroma", db_config=config)
        assert r["success"], r
        if self.vector:
            r = self.vector.index_file_chunks(
                chunks, "doc", em_invoker_kwargs={"model_id": "hashed"}, db_engine="chroma",
                db_config={"collection_name": "doc_vectors", "persist_directory": index_dir})
            assert r["success"], r
        return [({p["page_number"] for p in c["metadata"].get("position") or []}, c["text"])
                for c in chunks]


# ---- what "equal" means ---------------------------------------------------

def words(texts):
    return collections.Counter(w for t in texts for w in re.findall(r"\w+", t))


LEFT_OUT = {"header", "footer", "footnote"}


def check_equal(path, ours, peer, pages):
    """Exits unless both cover the same pages, and the peer's words are ours
    plus those of the elements our parser marked header, footer or footnote
    (the chunker leaves those out by default)."""
    from vorn_tessary.loader.pdf import MuPDFLoader
    from vorn_tessary.parser.document import PDFParser
    left_out = words(e["text"] for e in PDFParser().parse(MuPDFLoader().load(path))
                     if e["structure"] in LEFT_OUT)
    ours_pages = set().union(*(p for p, _ in ours))
    peer_pages = {p for p, _ in peer}
    mine, theirs = words(t for _, t in ours), words(t for _, t in peer)
    if ours_pages != peer_pages or mine + left_out != theirs:
        print(f"answers differ: pages ours {len(ours_pages)}, peer {len(peer_pages)}; words only "
              f"ours {list((mine + left_out - theirs).items())[:8]}, only peer "
              f"{list((theirs - mine - left_out).items())[:8]}")
        sys.exit(1)
    print(f"equal: both cover the same {len(ours_pages)} of {pages} pages; the peer's "
          f"{sum(theirs.values()):,} words are our chunks' {sum(mine.values()):,} plus the "
          f"{sum(left_out.values()):,} our parser marked header, footer or footnote; "
          f"chunks ours {len(ours):,}, peer {len(peer):,}")


def best(fn, n=3):
    times = []
    for _ in range(n):
        tmp = tempfile.mkdtemp(prefix="road-bench-")
        try:
            t = time.perf_counter()
            fn(tmp)
            times.append(time.perf_counter() - t)
        finally:
            shutil.rmtree(tmp)
    return min(times)


def one_side(side, path, full):
    """Runs in a child process: the best time of one side."""
    if side == "peer":
        return best(lambda tmp: peer_road(path, os.path.join(tmp, "peer.sqlite3")))
    ours = Ours(full)
    return best(lambda tmp: ours.road(path, tmp))


def pinned(side, path, full):
    """Best seconds of `side` in a child process pinned to one CPU."""
    cpu = min(os.sched_getaffinity(0))
    code = (f"import os, sys; os.sched_setaffinity(0, {{{cpu}}}); sys.path.insert(0, {HERE!r});"
            f"import road; print(road.one_side({side!r}, {path!r}, {full!r}))")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    return float(out.stdout.split()[-1])


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pdf", nargs="?", help="a PDF to use instead of the generated one")
    ap.add_argument("--pages", type=int, default=500)
    a = ap.parse_args(argv)
    tmp = tempfile.mkdtemp(prefix="road-bench-")
    try:
        path = a.pdf
        if not path:
            path = os.path.join(tmp, "manual.pdf")
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "examples", "make_sample_pdf.py"),
                            path, "--pages", str(a.pages)], check=True, stdout=subprocess.DEVNULL)
        import fitz
        _splitter()  # the peer must be there before anything is timed
        with fitz.open(path) as doc:
            pages = doc.page_count
        cores = len(os.sched_getaffinity(0))
        check_equal(path, Ours().road(path, os.path.join(tmp, "check")),
                    peer_road(path, os.path.join(tmp, "check.sqlite3")), pages)

        name = os.path.basename(path)
        one = "1 thread, 1 process"
        ours1, peer1 = pinned("ours", path, False), pinned("peer", path, False)
        print(f"{name}, {pages} pages, 1 core: ours ({one}) {pages / ours1:,.0f} pages/s vs "
              f"peer ({one}) {pages / peer1:,.0f} pages/s: x{peer1 / ours1:.2f}")
        ours = Ours()
        oursn = best(lambda d: ours.road(path, d))
        with multiprocessing.get_context("forkserver").Pool(cores) as pool:
            peern = best(lambda d: peer_road(path, os.path.join(d, "peer.sqlite3"), cores, pool))
        print(f"{name}, {pages} pages, {cores} cores: ours (up to {min(cores, 8)} page threads, 1 process) "
              f"{pages / oursn:,.0f} pages/s vs peer ({cores} processes, 1 thread each) "
              f"{pages / peern:,.0f} pages/s: x{peern / oursn:.2f}")
        full = Ours(full=True)
        fulln = best(lambda d: full.road(path, d))
        print(f"{name}, {pages} pages, {cores} cores, the example's road (tables, embeddings, vector "
              f"and full-text stores): ours (up to {min(cores, 8)} page threads, 1 process) "
              f"{pages / fulln:,.0f} pages/s vs the same peer ({cores} processes, 1 thread each): "
              f"x{peern / fulln:.2f}")
    finally:
        shutil.rmtree(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
