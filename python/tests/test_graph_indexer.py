"""GraphIndexer at the Python boundary, and the regulation road from PDF into
the embedded graph store and back: read, patch, per-chunk and per-file
delete, re-index."""
import importlib.util
import pathlib
import sys

import pytest

from vorn_datastore.graph import SqliteGraphCapability
from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.indexer.graph.regulation import GraphIndexer
from vorn_tessary.utils.id_regulation.error_types import IndexInvalidArgumentError

ROOT = pathlib.Path(__file__).resolve().parents[2]
CORPUS_DIR = ROOT / "testdata" / "regulation"
NAMES = ("pp_21_2024_arsip_digital", "permen_7_2025_perubahan_klasifikasi_arsip",
         "uu_9_2024_penyederhanaan_arsip")


def _load(name, path):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


@pytest.mark.parametrize("kwargs", [{"index_name": " "},
                                    {"index_name": "idx", "use_namespaced_id": False,
                                     "requires_id_namespacing": True}])
def test_refused_configuration_raises_the_catalogue_class(kwargs):
    with pytest.raises(IndexInvalidArgumentError) as info:
        GraphIndexer(SqliteGraphCapability(), **kwargs)
    assert isinstance(info.value, ValueError)
    assert info.value.code == "VORN-KRV-INDEX-INVALID-ARGUMENT"


def test_is_an_indexer_with_keyword_defaults():
    ix = GraphIndexer(SqliteGraphCapability(), "idx")
    assert isinstance(ix, BaseIndexer) and ix.index_name == "idx" and ix.use_namespaced_id
    assert ix.get_file_chunks("nothing")["pagination"]["size"] == 20
    assert ix.index_chunks([], ignored=1)["success"]


@pytest.fixture(scope="module")
def rendered(tmp_path_factory):
    pytest.importorskip("reportlab")
    if str(CORPUS_DIR) not in sys.path:
        sys.path.insert(0, str(CORPUS_DIR))
    generate = _load("corpus_generate", CORPUS_DIR / "generate.py")
    out = tmp_path_factory.mktemp("pdf")
    paths = []
    for source in generate.source_paths():
        if source.stem in NAMES:
            document, pages, _, _ = generate.build(source)
            generate.render_pdf(pages, out / document.pdf_name)
            paths.append(out / document.pdf_name)
    return sorted(paths)


def test_corpus_road_into_the_embedded_graph_and_back(rendered, tmp_path):
    road = _load("regulation_graph_road", ROOT / "examples" / "regulation_graph_road.py")
    graph = SqliteGraphCapability(str(tmp_path / "graph.db"))
    ix = GraphIndexer(graph, "corpus")
    written = {}
    for pdf in rendered:
        result, chunks = road.index_regulation(ix, pdf)
        assert result["success"], result
        assert result["total"] == len(chunks) > 0
        assert result["nodes_written"] > len(chunks)
        written[pdf.stem] = chunks
    nodes, edges = graph.node_count(), graph.edge_count()
    assert edges > nodes

    name = rendered[0].stem
    chunks = written[name]
    page = ix.get_file_chunks(name, page=0, size=1000)
    assert page["pagination"]["total_chunks"] == len(chunks)
    assert [c["metadata"]["chunk_id"] for c in page["chunks"]] == \
        [c["metadata"]["chunk_id"] for c in chunks]
    first = chunks[0]["metadata"]["chunk_id"]
    stored = ix.get_chunk(first, name)
    assert stored["text"] == chunks[0]["text"]
    assert stored["metadata"] == chunks[0]["metadata"]

    patched = ix.update_chunk_metadata(first, name, {"title": "Dicatat"})
    assert patched["success"], patched
    assert ix.get_chunk(first, name)["metadata"]["title"] == "Dicatat"

    deleted = ix.delete_chunk(first, name)
    assert deleted["success"] and deleted["chunks_deleted"] == 1
    assert ix.get_chunk(first, name) is None

    # Re-indexing the file restores exactly the graph it had.
    result, _ = road.index_regulation(ix, rendered[0])
    assert result["success"], result
    assert (graph.node_count(), graph.edge_count()) == (nodes, edges)

    for pdf in rendered:
        gone = ix.delete_file_chunks(pdf.stem)
        assert gone["success"] and gone["chunks_deleted"] == len(written[pdf.stem])
    assert (graph.node_count(), graph.edge_count()) == (0, 0)
