"""The library inside a real host program: the program exits while daemon
threads are inside native calls, and forks while threads load documents."""
import multiprocessing
import os
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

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
    program = EXIT_PROGRAM.format(setup=textwrap.dedent(FAMILIES[family]), threads=3)
    for _ in range(6):
        run = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                             timeout=300, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
        assert (run.returncode, run.stderr) == (0, ""), run.stderr[-2000:]


def _child_loads(n, answers):
    from vorn_tessary.loader.pdf import MuPDFLoader
    answers.put((n, len(MuPDFLoader().load(str(PDF)))))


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
                busy.wait()

    threads = [threading.Thread(target=loader) for _ in range(4)]
    for t in threads:
        t.start()
    fork = multiprocessing.get_context("fork")
    answers = fork.Queue()
    try:
        busy.wait()
        children = []
        for n in range(24):
            child = fork.Process(target=_child_loads, args=(n, answers))
            child.start()
            children.append(child)
        stop.set()
        for child in children:
            child.join(timeout=300)  # a guard against a hang, not a pause
        codes = [child.exitcode for child in children]
        for child in children:
            if child.is_alive():
                child.kill()
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert codes == [0] * 24
    assert sorted(answers.get() for _ in range(24)) == [(n, pages) for n in range(24)]
