"""Every operation that takes a path takes os.PathLike as Python's own file
functions do: as a positional argument, a keyword option, or nested inside
one (a store's db_config)."""
import os
import pathlib

import pytest

from vorn_datastore import ChromaDataStore
from vorn_tessary._native.datastore import SQLiteHybridCache
from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary.indexer.fulltext import FulltextDBIndexer
from vorn_tessary.loader import PipelineLoader
from vorn_tessary.loader.pdf import MuPDFLoader, PDFMinerLoader, PDFPlumberLoader
from vorn_tessary.utils import file_utils

ROOT = pathlib.Path(__file__).resolve().parents[2]


class FsPath:
    """A path object of the caller's own, as os.PathLike allows."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


@pytest.fixture(scope="module")
def pdf(tmp_path_factory):
    pytest.importorskip("reportlab")
    import sys
    sys.path.insert(0, str(ROOT / "examples"))
    import make_sample_pdf
    path = tmp_path_factory.mktemp("pdf") / "manual.pdf"
    make_sample_pdf.write_manual(str(path), pages=1)
    return path


@pytest.mark.parametrize("wrap", [pathlib.Path, lambda p: FsPath(str(p)), lambda p: FsPath(os.fsencode(p))],
                         ids=["Path", "own PathLike", "own PathLike of bytes"])
@pytest.mark.parametrize("loader", [MuPDFLoader, PDFMinerLoader, PDFPlumberLoader])
def test_loaders_take_a_path_object(pdf, wrap, loader):
    got, want = loader().load(wrap(pdf)), loader().load(str(pdf))
    assert [(e["text"], e["metadata"]["source"]) for e in got] == \
        [(e["text"], e["metadata"]["source"]) for e in want] != []


def test_stores_caches_and_helpers_take_a_path_object(pdf, tmp_path):
    pipeline = PipelineLoader()
    pipeline.add_loader(MuPDFLoader())
    assert len(pipeline.load(pdf)) == len(pipeline.load(str(pdf))) > 0
    graph = SqliteGraphCapability(tmp_path / "graph.db")
    assert graph.node_count() == 0 and (tmp_path / "graph.db").exists()
    cache = SQLiteHybridCache(tmp_path / "cache.db")
    cache.store("k", {"v": 1})
    assert cache.retrieve("k") == {"v": 1}
    ChromaDataStore(collection_name="chunks", persist_directory=tmp_path / "chroma")
    chunks = [{"text": "a lens", "structure": "uncategorized",
               "metadata": {"chunk_id": "c1", "file_id": "f", "source": "a.pdf", "source_type": "pdf",
                            "loaded_datetime": "2026-01-01 00:00:00"}}]
    result = FulltextDBIndexer().index_file_chunks(
        chunks, "f", db_engine="chroma",
        db_config={"collection_name": "texts", "persist_directory": tmp_path / "index"})
    assert result["success"], result
    assert (tmp_path / "index").is_dir()
    assert file_utils.create_full_path(tmp_path, "a", "json") == os.path.join(str(tmp_path), "a.json")


def test_a_value_that_is_no_path_is_still_refused():
    with pytest.raises(TypeError):
        MuPDFLoader().load(42)
    with pytest.raises(TypeError):
        SqliteGraphCapability(3.5)
