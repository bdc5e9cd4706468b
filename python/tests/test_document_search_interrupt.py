"""Ctrl-C in the host program examples/document_search.py: the library's work on
its worker threads stops too, and no file is left half-written in the
store."""
import hashlib
import os
import shutil
import signal
import sqlite3
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
pytest.importorskip("reportlab")
sys.path.insert(0, EXAMPLES)
import make_sample_pdf  # noqa: E402
from vorn_tessary.indexer.vector import VectorDBIndexer  # noqa: E402


def test_ctrl_c_leaves_every_file_whole_or_absent(tmp_path):
    # Ctrl-C once the first file is indexed, the others in flight: the run
    # ends with 130 and each file the store holds is whole and recorded.
    docs, index = tmp_path / "docs", str(tmp_path / "index")
    docs.mkdir()
    make_sample_pdf.write_manual(str(docs / "a.pdf"), pages=300, seed=1)
    for name in "bcdef":
        shutil.copy(docs / "a.pdf", docs / f"{name}.pdf")
    proc = subprocess.Popen([sys.executable, os.path.join(EXAMPLES, "document_search.py"),
                             "--index", index, "--jobs", "2", "--embedder", "hashed", str(docs)],
                            stderr=subprocess.PIPE, text=True,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    for line in proc.stderr:  # one line per file indexed
        if ".pdf" in line:
            proc.send_signal(signal.SIGINT)
            break
    proc.communicate(timeout=300)
    assert proc.returncode == 130

    def total(file_id):
        page = VectorDBIndexer().get_file_chunks(
            file_id, page=0, size=1, db_engine="chroma", em_invoker_kwargs={"model_id": "hashed"},
            db_config={"collection_name": "pdf_chunks", "persist_directory": index})
        return page["pagination"]["total_chunks"]

    recorded = dict(sqlite3.connect(os.path.join(index, "files.sqlite3"))
                    .execute("SELECT file_id, chunks FROM files"))
    assert 0 < len(recorded) < 6
    for name in "abcdef":
        file_id = hashlib.sha256(str(docs / f"{name}.pdf").encode()).hexdigest()[:16]
        assert total(file_id) == recorded.get(file_id, 0), name
