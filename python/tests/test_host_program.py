"""The library inside a real host program: the program exits while daemon
threads are inside native calls, and forks while threads load documents and
write the embedded stores."""
import contextlib
import gc
import itertools
import logging
import multiprocessing
import os
import pathlib
import sqlite3
import subprocess
import sys
import textwrap
import threading

import pytest

from sanitized_run import forks_while_threads_allocate

ROOT = pathlib.Path(__file__).resolve().parents[2]
PDF = ROOT / "testdata" / "pdf" / "forty_pages.pdf"

ELEMENTS = """[{"text": "w " * 50000, "structure": "paragraph", "metadata": {"source": "a.txt",
        "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}] * 20"""

# One native call per family that gives up the interpreter lock, as `work()`.
FAMILIES = {
    "pdf_loader": f"""
        from vorn_tessary.loader.pdf import MuPDFLoader
        def work():
            MuPDFLoader().load({str(PDF)!r})
    """,
    "chunker": f"""
        from vorn_tessary.chunker.structured_element import StructuredElementChunker
        els = {ELEMENTS}
        def work():
            StructuredElementChunker().chunk(els)
    """,
    "fulltext_indexer": f"""
        import itertools, tempfile
        from vorn_tessary.indexer.fulltext import FulltextDBIndexer
        folder = tempfile.mkdtemp()
        els = [dict(e, metadata=dict(e["metadata"], file_id="f", chunk_id=f"c{{i}}"))
               for i, e in enumerate({ELEMENTS})]
        opts = {{"db_engine": "chroma", "db_config": {{"collection_name": "docs", "persist_directory": folder}}}}
        def work():
            FulltextDBIndexer().index_file_chunks(els, "f", **opts)
    """,
    "regulation_parser": """
        from vorn_tessary.parser.id_regulation import IDRegulationParser
        text = "BAB I\\nKETENTUAN UMUM\\nPasal 1\\nDalam Peraturan ini yang dimaksud dengan arsip.\\n"
        els = [{"text": text * 200, "structure": "paragraph", "metadata": {"source": "a.pdf",
                "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00", "page_number": 1}}]
        def work():
            IDRegulationParser().parse(els)
    """,
}

EXIT_PROGRAM = """
import os, sys, threading, traceback
{setup}
first = threading.Barrier({threads} + 1)
def loop():
    try:
        work()
    except BaseException:
        traceback.print_exc()
        os._exit(3)
    first.wait()
    while True:
        work()
for _ in range({threads}):
    threading.Thread(target=loop, daemon=True).start()
first.wait()
sys.exit(0)
"""


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_the_program_exits_cleanly_while_daemon_threads_are_in_native_calls(family):
    # CPython ends a daemon thread that asks for the interpreter lock back
    # after finalisation began by unwinding its stack; through native frames
    # that aborted the process ("terminate called without an active
    # exception", exit status 134).
    # The six programs run at once: each waits at exit for its threads'
    # native calls, so one after another they took seconds each doing nothing.
    program = EXIT_PROGRAM.format(setup=textwrap.dedent(FAMILIES[family]), threads=3)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    runs = [subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True, env=env) for _ in range(6)]
    try:
        results = [(run.communicate(timeout=300)[1], run.returncode)[::-1] for run in runs]
    finally:
        for run in runs:
            if run.poll() is None:
                run.kill()
                run.wait()
    for returncode, stderr in results:
        assert (returncode, stderr) == (0, ""), stderr[-2000:]


def _child_loads(n, answers):
    from vorn_tessary.loader.pdf import MuPDFLoader
    answers.put((n, len(MuPDFLoader().load(str(PDF)))))


@forks_while_threads_allocate
def test_children_forked_while_threads_load_finish():
    # The shared pool's lock, its queue and its count of idle threads were
    # carried into a child as the parent's threads left them at the fork.
    from vorn_tessary.loader.pdf import MuPDFLoader
    pages = len(MuPDFLoader().load(str(PDF)))
    stop = threading.Event()
    busy = threading.Barrier(4 + 1)

    def loader():
        first = True
        while not stop.is_set():
            MuPDFLoader().load(str(PDF))
            if first:
                first = False
                try:
                    busy.wait()
                except threading.BrokenBarrierError:  # the test ended first
                    return

    threads = [threading.Thread(target=loader) for _ in range(4)]
    for t in threads:
        t.start()
    fork = multiprocessing.get_context("fork")
    answers = fork.Queue()
    children = []
    try:
        busy.wait()
        for n in range(24):
            child = fork.Process(target=_child_loads, args=(n, answers))
            child.start()
            children.append(child)
        stop.set()
        for child in children:
            child.join(timeout=300)  # a guard against a hang, not a pause
        codes = [child.exitcode for child in children]
    finally:
        # Also when the test runner's bound ends the test: a thread left at
        # the barrier would hold the join, a child left waiting the
        # runner's exit, up for good.
        stop.set()
        busy.abort()
        for child in children:
            if child.is_alive():
                child.kill()
        for t in threads:
            t.join()
    assert codes == [0] * 24
    assert sorted(answers.get() for _ in range(24)) == [(n, pages) for n in range(24)]


RECORDS = 6


def _record(file_id, n):
    """A chunk with a small subgraph: an article, its clause, and a citation
    of an article never written (logged as skipped inside the graph write)."""
    article, clause = f"{file_id}-a{n}", f"{file_id}-c{n}"
    return {"text": f"entry {n} of {file_id}", "structure": "paragraph",
            "metadata": {"source": "a.txt", "source_type": "txt",
                         "loaded_datetime": "2024-01-01 00:00:00", "file_id": file_id,
                         "chunk_id": f"{file_id}-{n}", "order": float(n),
                         "nodes": [{"id": article, "type": "Article"}, {"id": clause, "type": "Clause"}],
                         "edges": [{"type": "HAS_CLAUSE", "source": article, "target": clause,
                                    "source_type": "Article", "target_type": "Clause"},
                                   {"type": "CITES", "source": clause, "target": "nowhere",
                                    "source_type": "Clause", "target_type": "Article"}]}}


class _Stores:
    """The full-text store (through its indexer and as a store object) and
    the graph store of one folder, as a host's threads share them."""

    def __init__(self, folder):
        from vorn_datastore import ChromaDataStore
        from vorn_datastore.graph import SqliteGraphCapability
        from vorn_tessary.indexer.fulltext import FulltextDBIndexer
        from vorn_tessary.indexer.graph.regulation import GraphIndexer
        self.config = {"collection_name": "docs", "persist_directory": folder}
        self.fulltext = FulltextDBIndexer()
        self.text = ChromaDataStore(**self.config)
        self.text.with_fulltext()
        self.graph = SqliteGraphCapability(os.path.join(folder, "graph.db"))
        self.graph_indexer = GraphIndexer(self.graph, "ix")

    def write(self, file_id):
        records = [_record(file_id, n) for n in range(RECORDS)]
        written = self.fulltext.index_file_chunks(records, file_id, db_engine="chroma",
                                                  db_config=self.config)
        assert written["success"], written
        written = self.graph_indexer.index_file_chunks(records, file_id)
        assert written["success"], written

    def read(self, file_id):
        """The file's chunks in the full-text store, its hits there, and its
        articles in the graph."""
        page = self.fulltext.get_file_chunks(file_id, 0, 100, db_engine="chroma",
                                             db_config=self.config)
        hits = self.text.fulltext.search(f"{file_id}", limit=100)
        articles = sum(self.graph.node_properties("Article", f"ix:{file_id}-a{n}") is not None
                       for n in range(RECORDS))
        return (page["pagination"]["total_chunks"],
                sum(h.metadata["file_id"] == file_id for h in hits), articles)


# The parent's stores, as a forked child inherits them.
_inherited = {}


def _child_writes(n, go, answers):
    go.wait()
    stores = _inherited["stores"]
    stores.write(f"child{n}")
    answers.put((n, stores.read(f"child{n}")))


@forks_while_threads_allocate
@pytest.mark.parametrize("parent_closes_first", [False, True])
def test_children_forked_while_threads_write_the_embedded_stores_finish(tmp_path,
                                                                        parent_closes_first):
    # A child inherited the stores' connections as the parent's threads left
    # them, inside statements and transactions, and SQLite's records of the
    # file locks the parent held: its own write waited for good. Either the
    # parent's threads write on while the children write, or the parent
    # closes its stores before they start.
    # The graph writes log a warning from inside their transaction. Kept
    # here, off the test runner's own handlers: a file handler's buffer lock
    # that a parent's thread holds at the fork stays held in the child.
    logged = _Kept()
    writer_log = logging.getLogger("EmbeddedChunkSubgraphWriter")
    writer_log.addHandler(logged)
    writer_log.propagate = False
    try:
        _fork_while_threads_write(tmp_path, parent_closes_first)
    finally:
        writer_log.removeHandler(logged)
        writer_log.propagate = True
    assert "Skipped 6 of 12 edge(s)" in logged.messages[0]


class _Kept(logging.Handler):
    def __init__(self):
        super().__init__()
        self.messages = []

    def emit(self, record):
        self.messages.append(record.getMessage())


def _fork_while_threads_write(tmp_path, parent_closes_first):
    from vorn_tessary.loader.pdf import MuPDFLoader
    stores = _Stores(str(tmp_path))
    stop = threading.Event()
    written = [[] for _ in range(2)]
    errors = []
    busy = threading.Barrier(4 + 1)

    def until_stopped(step):
        def run():
            try:
                for i in itertools.count():
                    step(i)
                    if i == 0:
                        busy.wait()
                    if stop.is_set():
                        return
            except BaseException as e:  # reported by the test thread
                errors.append(e)
                busy.abort()
        return run

    def writer(t):
        def step(i):
            stores.write(f"parent{t}x{i}")
            written[t].append(f"parent{t}x{i}")
        return step

    steps = [writer(0), writer(1),
             lambda i: (stores.text.fulltext.search("entry", limit=5), stores.graph.node_count()),
             lambda i: MuPDFLoader().load(str(PDF))]
    threads = [threading.Thread(target=until_stopped(step)) for step in steps]
    for t in threads:
        t.start()
    fork = multiprocessing.get_context("fork")
    answers = fork.Queue()
    go = fork.Event()
    if not parent_closes_first:
        go.set()
    children = []
    _inherited["stores"] = stores
    try:
        try:
            busy.wait()
        except threading.BrokenBarrierError:
            raise AssertionError(errors) from None
        for n in range(12):
            child = fork.Process(target=_child_writes, args=(n, go, answers))
            child.start()
            children.append(child)
        if parent_closes_first:
            stop.set()
            for t in threads:
                t.join()
            _inherited.clear()
            del stores
            gc.collect()
            go.set()
        for child in children:
            child.join(timeout=300)  # a guard against a hang, not a pause
        codes = [child.exitcode for child in children]
    finally:
        _inherited.clear()
        stop.set()
        busy.abort()
        go.set()
        for child in children:
            if child.is_alive():
                child.kill()
        for t in threads:
            t.join()
    assert not errors, errors
    assert codes == [0] * 12
    assert sorted(answers.get() for _ in range(12)) == [(n, (RECORDS,) * 3) for n in range(12)]
    stores = _Stores(str(tmp_path))
    for file_id in written[0] + written[1]:
        assert stores.read(file_id) == (RECORDS,) * 3, file_id
    del stores
    gc.collect()
    for name in ("vorn_store.sqlite3", "graph.db"):
        with contextlib.closing(sqlite3.connect(tmp_path / name)) as db:
            assert db.execute("PRAGMA integrity_check").fetchall() == [("ok",)], name


def _forks_again(go, answers):
    grandchild = multiprocessing.get_context("fork").Process(target=_child_writes,
                                                             args=(1, go, answers))
    grandchild.start()
    _child_writes(0, go, answers)
    grandchild.join(timeout=300)  # a guard against a hang, not a pause
    sys.exit(grandchild.exitcode)


def test_a_child_that_forks_again_before_using_the_stores_and_its_child_write(tmp_path):
    # The child closed the connections it inherited; its own child inherited
    # them closed and must open them again too.
    fork = multiprocessing.get_context("fork")
    answers, go = fork.Queue(), fork.Event()
    go.set()
    _inherited["stores"] = _Stores(str(tmp_path))
    child = fork.Process(target=_forks_again, args=(go, answers))
    try:
        _inherited["stores"].write("parent")
        child.start()
        child.join(timeout=300)  # a guard against a hang, not a pause
    finally:
        _inherited.clear()
        if child.is_alive():
            child.kill()
    assert child.exitcode == 0
    assert sorted(answers.get() for _ in range(2)) == [(0, (RECORDS,) * 3), (1, (RECORDS,) * 3)]
