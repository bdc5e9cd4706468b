"""Interrupts at the Python boundary: Ctrl-C stops long native work, and a
caller's KeyboardInterrupt is never swallowed."""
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


# A few hundred pages of text, long enough to load for seconds with the
# pdfminer-style loader; SIGINT arrives mid-load from another thread.
SCRIPT = textwrap.dedent("""
    import os, signal, sys, threading, time
    from reportlab.lib.pagesizes import A4
    from reportlab.pdfgen import canvas
    from vorn_tessary import _native
    from vorn_tessary.loader.pdf import MuPDFLoader, PDFMinerLoader

    # Python raises KeyboardInterrupt only when SIGINT was not ignored at
    # its start; a parent in the background may have ignored it.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    path = sys.argv[1]
    c = canvas.Canvas(path, pagesize=A4)
    for page in range(int(sys.argv[2])):
        for line in range(60):
            c.drawString(40, 800 - 12 * line, f"page {page} line {line} " + "words " * 12)
        c.showPage()
    c.save()

    for loader in (PDFMinerLoader(), MuPDFLoader(fallback_to_image=False)):
        sent = []
        def interrupt():
            sent.append(time.monotonic())
            os.kill(os.getpid(), signal.SIGINT)
        timer = threading.Timer(0.3, interrupt)
        timer.start()
        try:
            loader.load(path)
            print(type(loader).__name__, "finished before the interrupt")
            sys.exit(1)
        except KeyboardInterrupt:
            took = time.monotonic() - sent[0]
        time.sleep(0.05)
        print(type(loader).__name__, round(took, 3), _native._testing.pool_stats()[1])
""")


def test_sigint_stops_a_long_load_within_a_second(tmp_path):
    out = subprocess.run([sys.executable, "-c", SCRIPT, str(tmp_path / "long.pdf"), "1500"],
                         capture_output=True, text=True, timeout=300,
                         env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert out.returncode == 0, out.stdout + out.stderr
    for line in out.stdout.splitlines():
        name, took, busy = line.split()
        assert float(took) < 1.0, line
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
