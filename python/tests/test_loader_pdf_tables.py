"""The PDF table loaders at the Python boundary."""
import logging
import os
import signal
import subprocess
import sys
import threading
import time

import pytest

from vorn_tessary.exceptions import InvalidFileError, UnexpectedError
from vorn_tessary.loader import BaseLoader
from vorn_tessary.loader.pdf import PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader
from vorn_tessary.model import Element

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "pdftables")
TABLE_LOADERS = [PDFPlumberLoader, TabulaLoader, TextInjectPDFPlumberLoader]


def earlier_words():
    metadata = {"source": "x.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                "page_number": 1}
    return [{"text": "t00", "metadata": dict(metadata, coordinates=[75, 90, 92, 84])},
            {"text": "t11", "metadata": dict(metadata, coordinates=[175, 190, 112, 104])}]


@pytest.mark.parametrize("cls", TABLE_LOADERS)
def test_caller_combiner_gets_the_table_and_the_words_it_covers(cls):
    seen = []

    def combine(table, duplicates):
        assert isinstance(table, Element)
        seen.append([d.text for d in duplicates])
        table.metadata.combined = True
        return table

    loader = cls()
    assert isinstance(loader, BaseLoader) and sys.modules[cls.__module__].__dict__[cls.__name__] is cls
    out = loader.load(os.path.join(FIXTURES, "thin_rules.pdf"), earlier_words(),
                      merge_element_with_duplicates=combine, original_source="doc.pdf")
    assert seen[0] == ["t00", "t11"]
    assert out[0]["structure"] == "table" and out[0]["metadata"]["combined"] is True
    assert out[0]["metadata"]["source"] == "doc.pdf"


@pytest.mark.parametrize("cls", TABLE_LOADERS)
def test_failing_combiner_and_unreadable_file(cls, caplog):
    def broken(table, duplicates):
        raise ZeroDivisionError("boom")

    with pytest.raises(UnexpectedError):
        cls().load(os.path.join(FIXTURES, "thin_rules.pdf"), earlier_words(),
                   merge_element_with_duplicates=broken)
    caplog.clear()
    with caplog.at_level(logging.WARNING):
        with pytest.raises(InvalidFileError):
            cls().load(os.path.join(FIXTURES, "corrupted.pdf"))
    # The text-injecting loader reads the words first: its word loader reports.
    reporter = "PDFMinerWordLoader" if cls is TextInjectPDFPlumberLoader else cls.__name__
    assert [(r.name, r.msg) for r in caplog.records] == [(reporter, "Failed to read %s: %s: %s")]


@pytest.fixture
def tabula_worker():
    """The workers' hooks, set back to tabula's own worker afterwards."""
    from vorn_tessary._native import _testing
    yield _testing
    _testing.set_tabula_worker()


def test_ctrl_c_ends_the_wait_for_a_hung_page_at_once(tabula_worker):
    # A worker that never answers, under a bound far beyond the test.
    tabula_worker.set_tabula_worker(["/bin/sh", "-c", "read line; exec sleep 60"], page_seconds=60)
    timer = threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        TabulaLoader().load(os.path.join(FIXTURES, "thin_rules.pdf"))
    assert time.monotonic() - start < 3
    assert tabula_worker.tabula_worker_pids() == []  # killed and reaped


def tables(path):
    return [(e["metadata"]["page_number"], e["metadata"]["coordinates"], e["metadata"]["raw_table"])
            for e in TabulaLoader().load(path)]


CHILD = """
import os, sys
from vorn_tessary.loader.pdf import TabulaLoader
from vorn_tessary._native import _testing
assert TabulaLoader().load(sys.argv[1])
print(_testing.tabula_worker_pids()[0], flush=True)
"""


def test_workers_are_reused_stopped_at_exit_and_never_shared_with_a_fork(tabula_worker):
    path = os.path.join(FIXTURES, "thin_rules.pdf")
    want = tables(path)
    [mine] = tabula_worker.tabula_worker_pids()
    assert tables(path) == want and tabula_worker.tabula_worker_pids() == [mine]

    # A forked child starts a worker of its own and leaves the parent's alone.
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read)
            same = tables(path) == want
            os.write(write, f"{same} {tabula_worker.tabula_worker_pids()}".encode())
        finally:
            os._exit(0)
    os.close(write)
    with os.fdopen(read) as f:
        answer = f.read()
    os.waitpid(pid, 0)
    same, pids = answer.split(" ", 1)
    assert same == "True" and str(mine) not in pids and pids != "[]"
    assert tables(path) == want and tabula_worker.tabula_worker_pids() == [mine]

    # A host that exits takes its worker with it, reaped.
    out = subprocess.run([sys.executable, "-c", CHILD, path], capture_output=True, text=True,
                         check=True, env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    worker = int(out.stdout)
    deadline = time.monotonic() + 5
    while os.path.exists(f"/proc/{worker}") and time.monotonic() < deadline:
        time.sleep(0.05)
    assert not os.path.exists(f"/proc/{worker}")
