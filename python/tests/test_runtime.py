"""The runtime at the Python boundary: Ctrl-C stops long native work, a
caller's KeyboardInterrupt is never swallowed, and native work on several
threads shares one pause of the cyclic collector."""
import importlib
import logging
import os
import subprocess
import sys
import textwrap

import pytest

from vorn_tessary.loader import PipelineLoader
from vorn_tessary.loader.pdf import MuPDFLoader

PDF = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pdf")


class InterruptingCache:
    def __init__(self, where):
        self.where = where

    def retrieve(self, key):
        if self.where == "retrieve":
            raise KeyboardInterrupt
        return None

    def store(self, key, value, ttl):
        if self.where == "store":
            raise KeyboardInterrupt


@pytest.mark.parametrize("where", ["retrieve", "store"])
def test_a_callers_cache_interrupt_reaches_the_caller(where):
    pipeline = PipelineLoader(InterruptingCache(where))
    pipeline.add_loader(MuPDFLoader(fallback_to_image=False))
    with pytest.raises(KeyboardInterrupt):
        pipeline.load(os.path.join(PDF, "links.pdf"))


# Ctrl-C arrives while native work waits, each case in a fresh interpreter:
# the caller gets KeyboardInterrupt, no pool thread is left working and
# nothing is half-written. SIGINT is sent once the work is seen waiting
# (the server holds the request, the pool's helpers are busy), never after a
# guessed time; and no case bounds how long stopping takes.
HARNESS = textwrap.dedent("""
    import os, signal, sys, threading
    # Python raises KeyboardInterrupt only when SIGINT was not ignored at
    # its start; a parent in the background may have ignored it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    from vorn_tessary import _native

    def interrupt_when(ready):
        def watch():
            while not ready():
                threading.Event().wait(0.005)
            os.kill(os.getpid(), signal.SIGINT)
        threading.Thread(target=watch, daemon=True).start()

    tmp = sys.argv[1]
    server = _native._testing.ScriptedLMServer()
    server.set_default(200, "{}", 3600)  # holds every request, never answers
    waiting = lambda: server.in_flight > 0
""")

CASES = {
    "pool helpers waiting": """
        interrupt_when(lambda: _native._testing.pool_stats()[1] > 0)
        call = lambda: _native._testing.wait_until_interrupted(3)
    """,
    "language-model call": """
        from vorn_tessary.data_generator.regulation.compliance import \
            IDRegulationComplianceDataGenerator
        g = IDRegulationComplianceDataGenerator(
            "openai/m", credentials={"api_key": "k", "base_url": server.url + "/v1"},
            retry_config={"max_retries": 0})
        chunk = {"text": "Bank wajib menyampaikan laporan kepada Otoritas setiap bulan "
                         "paling lambat tanggal 10.", "structure": "article",
                 "metadata": {"chunk_id": "c1", "file_id": "f1", "regulation_id": "PP-1",
                              "article": "1", "section_type": "body"}}
        interrupt_when(waiting)
        call = lambda: g.generate([chunk])
    """,
    "embedding batch, then the embedded store": """
        from vorn_tessary.indexer.vector import VectorDBIndexer
        from vorn_datastore import ChromaDataStore
        chunks = [{"text": f"chunk {n}", "structure": "paragraph",
                   "metadata": {"source": "a.pdf", "source_type": "pdf",
                                "loaded_datetime": "2024-01-01 00:00:00", "file_id": "f",
                                "chunk_id": f"f-{n}", "order": float(n)}} for n in range(3)]
        config = {"collection_name": "docs", "persist_directory": tmp}
        interrupt_when(waiting)
        call = lambda: VectorDBIndexer().index_chunks(
            chunks, max_retries=0, db_engine="chroma", db_config=config,
            em_invoker_kwargs={"model_id": "openai/e", "credentials": "k",
                               "config": {"base_url": server.url + "/v1"}})
        def after():
            store = ChromaDataStore(**config)
            print("stored", store.get_size())
    """,
    "index write to a server that never answers": """
        from vorn_tessary.indexer.fulltext import FulltextDBIndexer
        chunks = [{"text": "chunk", "structure": "paragraph",
                   "metadata": {"source": "a.pdf", "source_type": "pdf",
                                "loaded_datetime": "2024-01-01 00:00:00", "file_id": "f",
                                "chunk_id": "f-1", "order": 1.0}}]
        interrupt_when(waiting)
        call = lambda: FulltextDBIndexer().index_chunks(
            chunks, max_retries=0, db_engine="opensearch",
            db_config={"index_name": "docs", "url": server.url})
    """,
}

RUN = textwrap.dedent("""
    try:
        call()
        print("finished without an interrupt")
        sys.exit(1)
    except KeyboardInterrupt:
        pass
    print("busy", _native._testing.pool_stats()[1])
    if "after" in globals():
        after()
    server.stop()
""")


@pytest.mark.parametrize("case", sorted(CASES))
def test_ctrl_c_stops_work_that_waits(tmp_path, case):
    script = HARNESS + textwrap.dedent(CASES[case]) + RUN
    out = subprocess.run([sys.executable, "-c", script, str(tmp_path)],
                         capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stdout + out.stderr
    lines = out.stdout.splitlines()
    assert "busy 0" in lines, out.stdout  # no pool thread still working for it
    if "stored" in out.stdout:
        assert "stored 0" in lines, out.stdout  # nothing half-written


# A few hundred pages of text, long enough to load for seconds with the
# pdfminer-style loader; SIGINT arrives from another thread once a load has
# begun. The loads go on until it comes, so it always lands in one of them
# (the first, unless the loader misses it), never after the call.
SCRIPT = textwrap.dedent("""
    import signal, sys
    from ctrl_c import ctrl_c_in_loads
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas
    from vorn_tessary import _native
    from vorn_tessary.loader.pdf import MuPDFLoader, PDFMinerLoader

    signal.signal(signal.SIGINT, signal.default_int_handler)
    path = sys.argv[1]
    c = canvas.Canvas(path, pagesize=A4)
    for page in range(int(sys.argv[2])):
        for line in range(60):
            c.drawString(40, 800 - 12 * line, f"page {page} line {line} " + "words " * 12)
        c.showPage()
    c.save()

    for loader in (PDFMinerLoader(), MuPDFLoader(fallback_to_image=False)):
        # "raised": the interrupt left the load itself, not the loop after it.
        print(type(loader).__name__, ctrl_c_in_loads(loader, path), _native._testing.pool_stats()[1])
""")


def test_sigint_stops_a_long_load(tmp_path):
    out = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path / "long.pdf"), "1500"],
                         capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stdout + out.stderr
    for line in out.stdout.splitlines():
        name, end, busy = line.split()
        assert end == "raised", line
        assert busy == "0", line  # no pool thread still working for it


# A host's subclass of a native component reports its own name in errors;
# chunk ids, built from the fixed class names, stay the same.
@pytest.mark.parametrize("base, call", [
    ("StructuredElementChunker", lambda c, e: c.chunk(e, text_chunk_size=0)),
    ("TableChunker", lambda c, e: c.chunk(e)),  # not a table element
])
def test_a_subclass_reports_its_own_name(base, call):
    from vorn_tessary.chunker.structured_element import StructuredElementChunker
    from vorn_tessary.chunker.table import TableChunker
    from vorn_tessary.exceptions import BaseTessaryError
    native = {"StructuredElementChunker": StructuredElementChunker,
              "TableChunker": TableChunker}[base]
    mine = type("MyChunker", (native,), {})
    elements = [{"text": "Hello world.", "structure": "paragraph",
                 "metadata": {"source": "a.txt", "source_type": "txt",
                              "loaded_datetime": "2024-01-01T00:00:00"}}]
    for cls, name in ((native, base), (mine, "MyChunker")):
        with pytest.raises(BaseTessaryError) as info:
            call(cls(), elements)
        assert info.value.debug_info["component"] == name
    if native is StructuredElementChunker:
        assert [c["metadata"]["chunk_id"] for c in mine().chunk(elements)] == \
               [c["metadata"]["chunk_id"] for c in native().chunk(elements)]


# The parsers too: errors name the host's subclass.
@pytest.mark.parametrize("module, name", [
    ("vorn_tessary.parser.document", "PDFParser"),
    ("vorn_tessary.parser.document", "DOCXParser"),
    ("vorn_tessary.parser.document", "GoogleDocsJSONParser"),
    ("vorn_tessary.parser.document", "PPTXParser"),
    ("vorn_tessary.parser.document", "TXTParser"),
    ("vorn_tessary.parser.document", "XLSXParser"),
    ("vorn_tessary.parser.table", "TableCaptionParser"),
])
def test_a_parser_subclass_reports_its_own_name(module, name):
    from vorn_tessary.exceptions import BaseTessaryError
    native = getattr(importlib.import_module(module), name)
    for cls, want in ((native, name), (type("MyParser", (native,), {}), "MyParser")):
        with pytest.raises(BaseTessaryError) as info:
            cls().parse([1])  # not an element
        assert info.value.debug_info["component"] == want


def test_pptx_parser_logs_under_its_instances_class_name(caplog):
    from vorn_tessary.parser.document import PPTXParser
    mine = type("MyPPTXParser", (PPTXParser,), {})
    element = {"text": "Title", "structure": "uncategorized",
               "metadata": {"source": "a.pptx", "source_type": "pptx",
                            "loaded_datetime": "2024-01-01 00:00:00"}}
    with caplog.at_level(logging.DEBUG):
        PPTXParser().parse([element])
        mine().parse([element])
    assert [r.name for r in caplog.records if r.getMessage().startswith("Parsing")] == \
           ["PPTXParser", "MyPPTXParser"]


def test_url_guard_settings_reach_the_native_guard():
    from vorn_tessary.utils import url_guard
    try:
        url_guard.allow_private_targets(True)
        url_guard.set_allowed_hosts(["Intranet.Example."])
        assert url_guard.private_targets_allowed()
        assert url_guard.allowed_hosts() == ["intranet.example"]
    finally:
        url_guard.allow_private_targets(False)
        url_guard.set_allowed_hosts([])
    assert not url_guard.private_targets_allowed()
    assert url_guard.is_private_address("::ffff:169.254.169.254")


def test_the_collector_resumes_when_the_last_of_overlapping_loads_ends():
    """A load pauses Python's cyclic collector while it builds its values;
    the first of two loads on two threads to end must not resume it under
    the other one."""
    import gc
    import threading

    class Waiting:
        def __init__(self):
            self.entered, self.go = threading.Event(), threading.Event()

        def load(self, source, loaded_elements=None, **kwargs):
            self.entered.set()
            self.go.wait()
            return []

    assert gc.isenabled()
    waiting = [Waiting(), Waiting()]
    threads = []
    try:
        for w in waiting:
            pipeline = PipelineLoader()
            pipeline.add_loader(w)
            threads.append(threading.Thread(target=pipeline.load, args=(__file__,)))
            threads[-1].start()
            w.entered.wait()
        waiting[0].go.set()
        threads[0].join()
        assert not gc.isenabled()
    finally:
        for w in waiting:
            w.go.set()
        for t in threads:
            t.join()
    assert gc.isenabled()
