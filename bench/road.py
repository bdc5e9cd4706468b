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
Both split at 1,000 characters with no overlap (--overlap N: both with N;
--peer-text plain: the peer reads page.get_text(), as the host program's
users' roads mostly do; --collector batch: our side under the host
program's collector setting). A last line times the
example's whole road (examples/document_search.py: table loader, hashed-token
embeddings and the vector store as well) against the same peer: ours does
more work there.

Equal answers first: both sides must cover the same pages, and the peer's
words (a multiset of \\w+ tokens over all its chunks) must be exactly the
words of our chunks plus those of the elements our parser marked header,
footer or footnote, which the chunker leaves out (a page with nothing else
has no chunk of ours), except that a word of the peer may be two of ours run
together (it joins a line's spans with nothing between them), and the
peer's words are counted as it reads a backslash and "u" the page shows (as
an escape: it decodes span by span, so the "u" may stay). Our loader
writes a link as Markdown ("[text](uri)"); the target is not page text and
is left out of our words. Only then are the sides timed.

The sides alternate round by round (which goes first alternates too) and
the paired ratios (peer time / our time) are printed as min / median / max.
One core: each side in a child process pinned to the same CPU (our page
threads follow the CPUs the process may use); each child imports and builds
its side before its clock starts, so start-up is timed on neither side. All cores: ours in one
process with its page threads, the peer's pages split over one process per
core (each opens the file and splits its own pages) and written by the
parent. A folder (--folder, or --manuals: every PDF manual of Debian's
documentation packages listed in bench/peers.py, whatever its length,
fetched by `apt-get download` into a cache) runs each side over every file:
one core file after file; all cores ours one file per caller thread, the
peer one file per process (as many as the CPUs this process may use). Each
all-cores line is followed by the cores each side kept busy: the CPU seconds
of its processes over the round's wall seconds. Then
each side's peak resident memory over the folder, in a child process of its
own: the peer pinned to one CPU, ours pinned and with its page threads.

    PYTHONPATH=build/python /usr/bin/python3 bench/road.py [--pages 500] [file.pdf]
    PYTHONPATH=build/python /usr/bin/python3 bench/road.py --manuals [--rounds 5]
        [--overlap 360] [--peer-text plain] [--collector batch]
"""
import argparse
import collections
import json
import multiprocessing
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from paired import report  # noqa: E402

CHUNK_SIZE = 1000
# The settings below come from the command line (main), through the
# environment to the child processes that time a side.
# --overlap: both sides' chunk overlap in characters.
CHUNK_OVERLAP = int(os.environ.get("VT_ROAD_OVERLAP", "0"))
# --peer-text plain: the peer reads page.get_text(), as a user's road
# most often does, instead of joining the "dict" form's spans.
PEER_TEXT = os.environ.get("VT_ROAD_PEER_TEXT", "dict")
# --collector batch: our side runs its files under the host program's
# collector setting (examples/document_search.py, collector_for_batch),
# as a user's batch road may.
COLLECTOR = os.environ.get("VT_ROAD_COLLECTOR", "default")


def ours_batch():
    """The collector setting our side's files run under."""
    import contextlib
    if COLLECTOR != "batch":
        return contextlib.nullcontext()
    sys.path.insert(0, os.path.join(ROOT, "examples"))
    from document_search import collector_for_batch
    return collector_for_batch()


_splitters = []


def _splitter():
    """The peer's splitter, made once per process (its import and the test
    environment's lookup are start-up, not road)."""
    if not _splitters:
        from peers import require
        require("langchain_text_splitters")
        from langchain_text_splitters import RecursiveCharacterTextSplitter
        _splitters.append(RecursiveCharacterTextSplitter(chunk_size=CHUNK_SIZE,
                                                         chunk_overlap=CHUNK_OVERLAP))
    return _splitters[0]


def _storable(text):
    """The text sqlite3 can take: PyMuPDF answers a glyph mapped to a lone
    surrogate as one, which Python's UTF-8 codec refuses; a user's road
    replaces it (U+FFFD), as ours does."""
    return _SURROGATE.sub("\ufffd", text)


_SURROGATE = re.compile("[\ud800-\udfff]")


# ---- the peer -------------------------------------------------------------

def _peer_pages(args):
    """(page number, chunks) for pages [start, stop) of the file."""
    import fitz
    path, start, stop = args
    splitter = _splitter()
    out = []
    with fitz.open(path) as doc:
        for n in range(start, stop):
            if PEER_TEXT == "plain":
                text = doc[n].get_text()
            else:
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
    return peer_index(path, db_path, per_page)


def peer_index(path, db_path, per_page):
    """The peer's store of [(page, chunks)]: one table and its FTS5 index in
    one transaction; answers [(page, chunk text)] as stored."""
    # Imported here, not at the top: importing it starts SQLite, and a
    # process of ours that never runs the peer starts it as a user of ours
    # would (our module turns SQLite's memory statistics off first).
    import sqlite3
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
        try:
            db.executemany("INSERT INTO chunks (file_id, chunk_id, page, text, metadata)"
                           " VALUES (?, ?, ?, ?, ?)", rows)
        except UnicodeEncodeError:
            rows = [r[:3] + (_storable(r[3]),) + r[4:] for r in rows]
            db.execute("DELETE FROM chunks")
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

    def road(self, path, index_dir, mark=lambda: None):
        """Answers [(pages, chunk text)] as stored; `mark` is called as each
        stage (load, parse, chunk, index) ends."""
        loaded = self.loader.load(path)
        mark()
        elements = self.parser.parse(loaded)
        del loaded  # a temporary of the parse call, as a user's road writes it
        mark()
        chunks = self.chunker.chunk(elements, file_id="doc", text_chunk_size=CHUNK_SIZE,
                                    text_chunk_overlap=CHUNK_OVERLAP)
        mark()
        config = {"collection_name": "doc_text", "persist_directory": index_dir}
        r = self.fulltext.index_file_chunks(chunks, "doc", db_engine="chroma", db_config=config)
        assert r["success"], r
        if self.vector:
            r = self.vector.index_file_chunks(
                chunks, "doc", em_invoker_kwargs={"model_id": "hashed"}, db_engine="chroma",
                db_config={"collection_name": "doc_vectors", "persist_directory": index_dir})
            assert r["success"], r
        mark()
        return [({p["page_number"] for p in c["metadata"].get("position") or []}, c["text"])
                for c in chunks]


# ---- what "equal" means ---------------------------------------------------

def words(texts):
    return collections.Counter(w for t in texts for w in re.findall(r"\w+", t))


def page_words(texts, uris):
    """Words of our texts as the peer reads the same page, a link our
    loader wrote as Markdown ("[text](uri)", the uris its elements list)
    counted by its text alone; the texts are joined first, as a chunk may
    end inside a link."""
    text = "\n".join(texts)
    if uris:
        targets = re.compile("|".join(re.escape(f"]({u})") for u in sorted(uris, key=len, reverse=True)))
        text = targets.sub("]", text)
    return words([as_peer_reads(text)])


def as_peer_reads(text):
    """The text as PyMuPDF's "dict" answers it: it writes each character
    beyond ASCII as an escape and decodes the whole as raw-unicode-escape,
    so a backslash and "u" (or "U") the page shows is read as an escape,
    with U+FFFD where no hex digits follow ("\\usepackage" comes back as
    "\ufffdsepackage"); ours keeps the page's text. PyMuPDF decodes span by
    span: where the backslash ends one span, the "u" stays (see
    escape_reads)."""
    if "\\" not in text:
        return text
    escaped = "".join(c if ord(c) < 128 else f"\\u{ord(c):04x}" if ord(c) < 0x10000
                      else f"\\U{ord(c):08x}" for c in text)
    return escaped.encode("ascii", "surrogateescape").decode("raw_unicode_escape", "replace")


LEFT_OUT = {"header", "footer", "footnote"}


def run_together(only_ours, only_peer):
    """How many of the peer's words are two of ours run together (the peer
    joins a line's spans with nothing between them, where ours leaves the
    gap the page shows); None when other words differ."""
    ours, joined = collections.Counter(only_ours), 0
    for word, count in only_peer.items():
        for _ in range(count):
            split = next((i for i in range(1, len(word)) if ours[word[:i]] and ours[word[i:]]), None)
            if split is None:
                return None
            ours[word[:split]] -= 1
            ours[word[split:]] -= 1
            joined += 1
    return joined if not +ours else None


_ESCAPE_LEFT = re.compile("[uU]([0-9a-fA-F]{4}|[0-9a-fA-F]{8})?")


def escape_reads(only_ours, only_peer):
    """Takes out of both counters the words one side has with a leading
    "u" or "U" and the other without: a backslash and "u" read as an escape
    in one span of the peer and not in another (as_peer_reads); answers
    how many."""
    taken = 0
    for a, b in ((only_ours, only_peer), (only_peer, only_ours)):
        for word in list(a):
            for longer in ("u" + word, "U" + word):
                n = min(a[word], b[longer])
                if n:
                    a[word] -= n
                    b[longer] -= n
                    taken += n
    # What is left of an escape on one side only: a lone "u" or "U", or the
    # hex form of one character ("\\’" is read as a backslash and "\\u2019"
    # in a span that starts with the quote).
    for side in (only_ours, only_peer):
        for word in list(side):
            if _ESCAPE_LEFT.fullmatch(word):
                taken += side.pop(word)
    only_ours += collections.Counter()  # drops the zero counts
    only_peer += collections.Counter()
    return taken


def check_equal(path, ours, peer, pages):
    """Exits unless both cover the same pages, and the peer's words are ours
    plus those of the elements our parser marked header, footer or footnote
    (the chunker leaves those out by default)."""
    from vorn_tessary.loader.pdf import MuPDFLoader
    from vorn_tessary.parser.document import PDFParser
    parsed = PDFParser().parse(MuPDFLoader().load(path))
    uris = {u for e in parsed for u in e["metadata"].get("links") or [] if isinstance(u, str)}
    left_out = page_words([e["text"] for e in parsed if e["structure"] in LEFT_OUT], uris)
    # A page whose every text the chunker leaves out has no chunk of ours.
    kept_pages = {e["metadata"].get("page_number") for e in parsed
                  if e["structure"] not in LEFT_OUT and e["text"].strip()}
    ours_pages = set().union(*(p for p, _ in ours))
    peer_pages = {p for p, _ in peer if p in kept_pages}
    mine, theirs = page_words([t for _, t in ours], uris), words(t for _, t in peer)
    loose = CHUNK_OVERLAP or PEER_TEXT != "dict"
    if loose:
        # Overlapping chunks repeat words as each side's splitter repeats
        # them, and the plain text reads a few glyphs its own way: each
        # side's distinct words must then be the other's, but for one in
        # 200 at most.
        mine = collections.Counter(set(mine + left_out))
        theirs, left_out = collections.Counter(set(theirs)), collections.Counter()
    only_ours, only_peer = mine + left_out - theirs, theirs - mine - left_out
    escaped = escape_reads(only_ours, only_peer)
    joined = run_together(only_ours, only_peer)
    if loose and joined is None and len(only_ours) + len(only_peer) <= max(3, len(theirs) // 200):
        joined = 0
        print(f"{os.path.basename(path)}: distinct words on one side only: ours "
              f"{sorted(only_ours)[:8]}, peer {sorted(only_peer)[:8]}")
    if ours_pages != peer_pages or joined is None:
        print(f"answers differ: pages ours {len(ours_pages)}, peer {len(peer_pages)}; words only "
              f"ours {list(only_ours.items())[:8]}, only peer {list(only_peer.items())[:8]}")
        sys.exit(f"{path}: the two sides disagree")
    print(f"{os.path.basename(path)}: equal: both cover the same {len(ours_pages)} of {pages} pages; the peer's "
          f"{sum(theirs.values()):,} words are our chunks' {sum(mine.values()):,} plus the "
          f"{sum(left_out.values()):,} our parser marked header, footer or footnote"
          f"{f' ({joined} of them two of ours run together)' if joined else ''}"
          f"{f' ({escaped} read as an escape on one side)' if escaped else ''}; "
          f"chunks ours {len(ours):,}, peer {len(peer):,}")


def timed(fn):
    """Seconds of fn(folder) in a new temporary folder."""
    tmp = tempfile.mkdtemp(prefix="road-bench-")
    try:
        t = time.perf_counter()
        fn(tmp)
        return time.perf_counter() - t
    finally:
        shutil.rmtree(tmp)


def cpu_seconds(pids=()):
    """CPU seconds used so far by this process (all its threads), or by the
    processes `pids` when given."""
    if not pids:
        t = os.times()
        return t.user + t.system
    tick, total = os.sysconf("SC_CLK_TCK"), 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / tick


class Busy:
    """Cores kept busy by each timed run: CPU seconds of the side's
    processes over its wall seconds."""

    def __init__(self):
        self.ratios = []

    def timed(self, fn, pids=()):
        cpu = cpu_seconds(pids)
        seconds = timed(fn)
        self.ratios.append((cpu_seconds(pids) - cpu) / seconds)
        return seconds

    def text(self):
        r = sorted(self.ratios)
        return f"{r[0]:.1f} / {r[len(r) // 2]:.1f} / {r[-1]:.1f}"


def print_busy(what, ours, peer, cores):
    print(f"  {what}, cores busy (CPU seconds / wall seconds, min / median / max of the timed "
          f"rounds, {cores} usable CPUs): ours {ours.text()}, peer {peer.text()}")


def one_side(side, paths, full):
    """Runs in a child process: seconds of one side's road over the files
    and the child's peak resident bytes. Each side's start-up (imports, the
    peer's test-environment lookup, our components) happens before the
    clock starts."""
    if side == "peer":
        import fitz  # noqa: F401
        _splitter()
        seconds = timed(lambda tmp: [peer_road(p, os.path.join(tmp, f"{i}.sqlite3"))
                                     for i, p in enumerate(paths)])
    else:
        ours = Ours(full)
        with ours_batch():
            seconds = timed(lambda tmp: [ours.road(p, os.path.join(tmp, str(i)))
                                         for i, p in enumerate(paths)])
    return seconds, peak_resident()


def peak_resident():
    """This process's peak resident bytes since it started its program
    (VmHWM: ru_maxrss would count the parent's pages it shared before exec)."""
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) * 1024
    raise RuntimeError("no VmHWM in /proc/self/status")


def in_child(side, paths, full=False, cpus=None):
    """(seconds, peak resident bytes) of `side` over the files in a new child
    process, pinned to `cpus` when given."""
    pin = f"os.sched_setaffinity(0, {set(cpus)!r});" if cpus else ""
    code = (f"import os, sys; {pin} sys.path.insert(0, {HERE!r});"
            f"import road; print(*road.one_side({side!r}, {paths!r}, {full!r}))")
    out = subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True)
    seconds, peak = out.stdout.split()[-2:]
    return float(seconds), int(peak)


def pinned(side, paths, full=False):
    """Seconds of `side` over the files in a child process pinned to one CPU."""
    return in_child(side, paths, full, {min(os.sched_getaffinity(0))})[0]


def print_memory(what, paths):
    """Peak resident memory of each side over the files, each in a new child
    process: the peer and ours pinned to one CPU, and ours with its page
    threads on every CPU of the process (files one after another)."""
    cpu = {min(os.sched_getaffinity(0))}
    peer = in_child("peer", paths, cpus=cpu)[1]
    for label, cpus in (("pinned to one CPU", cpu),
                        (f"page threads on {len(os.sched_getaffinity(0))} CPUs", None)):
        ours = in_child("ours", paths, cpus=cpus)[1]
        print(f"  {what}, peak memory: ours ({label}) {ours / 2**20:,.0f} MB vs peer (1 process, "
              f"pinned) {peer / 2**20:,.0f} MB: x{ours / peer:.2f}")


def pool_pids():
    """The worker processes of this process's multiprocessing pool."""
    return [p.pid for p in multiprocessing.active_children()]


def _peer_file(args):
    path, db_path = args
    return len(peer_road(path, db_path))


def paired(rounds, ours, peer):
    """Paired ratios peer / ours over alternating rounds, each side answering
    its own seconds (a pinned side times itself inside its child process)."""
    ratios = []
    for r in range(rounds):
        if r % 2:
            a = ours()
            b = peer()
        else:
            b = peer()
            a = ours()
        ratios.append(b / a)
    return ratios


def manuals():
    """The PDF manuals of Debian's documentation packages (bench/peers.py),
    fetched once by `apt-get download` and unpacked into a cache folder
    (nothing installed), each once, whatever its length, in one folder."""
    from peers import manual_tree
    tree = manual_tree()
    cache = os.path.dirname(tree)
    found, seen = [], set()
    for root, _, files in sorted(os.walk(tree)):
        for f in sorted(files):
            full = os.path.join(root, f)
            if os.path.islink(full):
                continue  # links point into the system, not into the cache
            if not f.endswith(".pdf") or (f, os.path.getsize(full)) in seen:
                continue
            seen.add((f, os.path.getsize(full)))
            found.append(full)
    folder = os.path.join(cache, "folder")
    want = {f"{i:02d}-{os.path.basename(src)}": os.stat(src).st_ino for i, src in enumerate(found)}

    def holds_them():
        try:
            names = os.listdir(folder)
            return sorted(names) == sorted(want) and all(
                os.stat(os.path.join(folder, n)).st_ino == want[n] for n in names)
        except OSError:
            return False

    # Another benchmark may be reading the folder: one that already holds
    # these manuals is left as it is, and a new one is made beside it and
    # put in its place by renames.
    if not holds_them():
        made = tempfile.mkdtemp(prefix="folder-", dir=cache)
        os.chmod(made, 0o755)  # as a folder made by makedirs would be
        for i, src in enumerate(found):
            os.link(src, os.path.join(made, f"{i:02d}-{os.path.basename(src)}"))
        old = f"{folder}.old-{os.getpid()}"
        try:
            os.rename(folder, old)
        except FileNotFoundError:
            old = None
        try:
            os.rename(made, folder)
        except OSError:  # one made at the same time took the place first
            shutil.rmtree(made, ignore_errors=True)
        if old:
            shutil.rmtree(old, ignore_errors=True)
    return sorted(os.path.join(folder, f) for f in want)


def page_count(path):
    import fitz
    with fitz.open(path) as doc:
        return doc.page_count


def run_folder(paths, rounds, cores):
    pages = sum(page_count(p) for p in paths)
    ours = Ours()
    distinct = {os.stat(p).st_ino: p for p in paths}  # copies are hard links
    for p in distinct.values():
        tmp = tempfile.mkdtemp(prefix="road-bench-")
        try:
            check_equal(p, ours.road(p, os.path.join(tmp, "check")),
                        peer_road(p, os.path.join(tmp, "check.sqlite3")), page_count(p))
        finally:
            shutil.rmtree(tmp)
    what = f"folder of {len(paths)} PDFs, {pages:,} pages"
    one = paired(rounds, lambda: pinned("ours", paths), lambda: pinned("peer", paths))
    print(report(f"{what}, 1 core: ours (1 process, its threads pinned to one CPU) vs peer "
                 f"(1 process, pinned to the same CPU)", one))
    from concurrent.futures import ThreadPoolExecutor
    ours_busy, peer_busy = Busy(), Busy()
    with ThreadPoolExecutor(cores) as threads, \
            multiprocessing.get_context("forkserver").Pool(cores) as procs:

        def ours_all():
            with ours_batch():
                return ours_busy.timed(lambda tmp: list(threads.map(
                    lambda a: ours.road(a[1], os.path.join(tmp, str(a[0]))), enumerate(paths))))

        def peer_all():
            return peer_busy.timed(lambda tmp: procs.map(
                _peer_file, [(p, os.path.join(tmp, f"{i}.sqlite3")) for i, p in enumerate(paths)]),
                pool_pids())
        peer_all()  # workers up and importing before timing
        peer_busy.ratios.clear()
        many = paired(rounds, ours_all, peer_all)
    print(report(f"{what}, {cores} cores: ours ({cores} caller threads, 1 process, page threads "
                 f"on idle cores) vs peer ({cores} processes, 1 thread each, one file per "
                 f"process)", many))
    print_busy(what, ours_busy, peer_busy, cores)
    print_memory(what, paths)


def compare_collector(paths, rounds, cores):
    """Our road under the host program's batch collector setting against
    the same road under Python's default collector: paired ratios (default
    time / batch time), one core and all cores."""
    what = f"{len(paths)} PDF{'s' if len(paths) > 1 else ''}, {sum(map(page_count, paths)):,} pages"

    def pinned_under(setting):
        os.environ["VT_ROAD_COLLECTOR"] = setting
        return pinned("ours", paths)
    one = paired(rounds, lambda: pinned_under("batch"), lambda: pinned_under("default"))
    print(report(f"{what}, 1 core: ours under the batch collector setting vs ours under the "
                 f"default collector (1 process each, pinned to the same CPU)", one))
    from concurrent.futures import ThreadPoolExecutor
    ours = Ours()
    with ThreadPoolExecutor(cores) as threads:
        def all_under(setting):
            global COLLECTOR
            COLLECTOR = setting
            with ours_batch():
                return timed(lambda tmp: list(threads.map(
                    lambda a: ours.road(a[1], os.path.join(tmp, str(a[0]))), enumerate(paths))))
        many = paired(rounds, lambda: all_under("batch"), lambda: all_under("default"))
    print(report(f"{what}, {cores} cores: ours under the batch collector setting vs ours under "
                 f"the default collector ({cores} caller threads, 1 process each)", many))


def main(argv):
    global CHUNK_OVERLAP, PEER_TEXT, COLLECTOR
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pdf", nargs="?", help="a PDF to use instead of the generated one")
    ap.add_argument("--pages", type=int, default=500)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--folder", help="run the road over every PDF of this folder")
    ap.add_argument("--manuals", action="store_true",
                    help="run the road over the PDF manuals of Debian's documentation packages")
    ap.add_argument("--overlap", type=int, default=CHUNK_OVERLAP,
                    help="both sides' chunk overlap in characters (the host program's is 360)")
    ap.add_argument("--peer-text", choices=["dict", "plain"], default=PEER_TEXT,
                    help="the peer joins the dict form's spans, or reads page.get_text()")
    ap.add_argument("--collector", choices=["default", "batch", "compare"], default=COLLECTOR,
                    help="our side's files under Python's default collector or the host "
                         "program's batch setting; compare: ours under each, paired")
    a = ap.parse_args(argv)
    # Set here and in the environment of the child processes.
    CHUNK_OVERLAP, PEER_TEXT, COLLECTOR = a.overlap, a.peer_text, a.collector
    os.environ.update(VT_ROAD_OVERLAP=str(a.overlap), VT_ROAD_PEER_TEXT=a.peer_text,
                      VT_ROAD_COLLECTOR=a.collector)
    print(f"chunks of {CHUNK_SIZE} characters, overlap {CHUNK_OVERLAP}; the peer reads "
          f"{'page.get_text()' if PEER_TEXT == 'plain' else 'the dict form'}; ours under "
          + {"batch": "the batch collector setting",
             "compare": "each collector setting"}.get(COLLECTOR, "the default collector"))
    _splitter()  # the peer must be there before anything is timed
    cores = len(os.sched_getaffinity(0))
    if a.folder or a.manuals:
        paths = manuals() if a.manuals else sorted(
            os.path.join(a.folder, f) for f in os.listdir(a.folder) if f.lower().endswith(".pdf"))
        if a.collector == "compare":
            compare_collector(paths, a.rounds, cores)
        else:
            run_folder(paths, a.rounds, cores)
        return 0
    tmp = tempfile.mkdtemp(prefix="road-bench-")
    try:
        path = a.pdf
        if not path:
            path = os.path.join(tmp, "manual.pdf")
            subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "examples", "make_sample_pdf.py"),
                            path, "--pages", str(a.pages)], check=True, stdout=subprocess.DEVNULL)
        pages = page_count(path)
        if a.collector == "compare":
            compare_collector([path], a.rounds, cores)
            return 0
        check_equal(path, Ours().road(path, os.path.join(tmp, "check")),
                    peer_road(path, os.path.join(tmp, "check.sqlite3")), pages)

        name = os.path.basename(path)
        one = paired(a.rounds, lambda: pinned("ours", [path]), lambda: pinned("peer", [path]))
        print(report(f"{name}, {pages} pages, 1 core: ours (1 process, its threads pinned to one "
                     f"CPU) vs peer (1 process, pinned to the same CPU)", one))
        ours = Ours()
        ours_busy, peer_busy = Busy(), Busy()
        with multiprocessing.get_context("forkserver").Pool(cores) as pool:
            peer_all = lambda: peer_busy.timed(  # noqa: E731
                lambda d: peer_road(path, os.path.join(d, "p.sqlite3"), cores, pool), pool_pids())
            peer_all()  # workers up and importing before timing
            peer_busy.ratios.clear()
            def ours_all():
                with ours_batch():
                    return ours_busy.timed(lambda d: ours.road(path, d))
            many = paired(a.rounds, ours_all, peer_all)
            many_peer_busy, peer_busy = peer_busy, Busy()
            full = Ours(full=True)
            example = paired(a.rounds, lambda: timed(lambda d: full.road(path, d)), peer_all)
        print(report(f"{name}, {pages} pages, {cores} cores: ours (up to {min(cores, 8)} page "
                     f"threads, 1 process) vs peer ({cores} processes, 1 thread each)", many))
        print_busy(name, ours_busy, many_peer_busy, cores)
        print(report(f"{name}, {pages} pages, {cores} cores, the example's road (tables, "
                     f"embeddings, vector and full-text stores) against the same peer", example))
    finally:
        shutil.rmtree(tmp)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
