"""GraphIndexer at the Python boundary, and the regulation road from PDF into
the embedded graph store and back: read, patch, per-chunk and per-file
delete, re-index."""
import importlib.util
import json
import os
import pathlib
import sys
import urllib.request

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


class _Neo4jCounts:
    """Counts of one index read through Neo4j's own HTTP API."""

    def __init__(self, url, index):
        self.url, self.index = url, index

    def _one(self, statement):
        body = json.dumps({"statements": [{"statement": statement,
                                           "parameters": {"i": self.index}}]}).encode()
        request = urllib.request.Request(self.url + "/db/neo4j/tx/commit", body,
                                         {"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=60) as answer:
            payload = json.loads(answer.read())
        assert not payload["errors"], payload["errors"]
        return payload["results"][0]["data"][0]["row"][0]

    def node_count(self):
        return self._one("MATCH (n {index_name: $i}) RETURN count(n)")

    def edge_count(self):
        return self._one("MATCH ()-[r {index_name: $i}]->() RETURN count(r)")


def _graph(kind, tmp_path, index):
    if kind == "embedded":
        graph = SqliteGraphCapability(str(tmp_path / "graph.db"))
        return graph, graph
    url = os.environ.get("VT_NEO4J_URL")
    if not url:
        pytest.skip("no Neo4j server (VT_NEO4J_URL unset): " + os.environ.get("VT_SERVER_ERRORS", ""))
    from vorn_datastore.graph import Neo4jGraphCapability
    return Neo4jGraphCapability(url), _Neo4jCounts(url, index)


@pytest.mark.parametrize("kind", ["embedded", "neo4j"])
def test_corpus_road_into_the_graph_and_back(rendered, tmp_path, kind):
    index = f"corpus{os.getpid()}"
    graph_capability, graph = _graph(kind, tmp_path, index)
    ix = GraphIndexer(graph_capability, index)
    road = _load("regulation_graph_road", ROOT / "examples" / "regulation_graph_road.py")
    written = {}
    for pdf in rendered:
        result, chunks = road.index_regulation(ix, pdf)
        assert result["success"], result
        assert result["total"] == len(chunks) > 0
        assert result["nodes_written"] > len(chunks)
        written[pdf.stem] = chunks
    all_chunks = [c for chunks in written.values() for c in chunks]
    want_nodes = {(n.get("type") or "Node", n["id"]) for c in all_chunks for n in c["metadata"]["nodes"]}
    node_ids = {i for _, i in want_nodes}
    want_edges = {(e["source"], e["type"], e["target"]) for c in all_chunks for e in c["metadata"]["edges"]
                  if e["source"] in node_ids and e["target"] in node_ids}
    nodes, edges = graph.node_count(), graph.edge_count()
    assert (nodes, edges) == (len(want_nodes), len(want_edges))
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


def _small_file(file_id):
    """Two chunks of one file: an article mentioned by the first."""
    def chunk(n, nodes, edges):
        cid = f"{file_id}-c{n}"
        return {"text": f"Pasal {n}", "structure": "body",
                "metadata": {"chunk_id": cid, "file_id": file_id,
                             "nodes": [{"id": cid, "type": "Chunk",
                                        "properties": {"chunk_id": cid, "file_id": file_id}}] + nodes,
                             "edges": edges}}
    article = f"{file_id}-a1"
    return [chunk(1, [{"id": article, "type": "Article", "properties": {"number": "1"}}],
                  [{"source": f"{file_id}-c1", "target": article, "type": "MENTIONS",
                    "source_type": "Chunk", "target_type": "Article"}]),
            chunk(2, [], [])]


def _spoil_title(chunks):
    chunks[1]["metadata"]["nodes"][0]["properties"]["title"] = "Pasal \ud800"


def _spoil_id(chunks):
    chunks[1]["metadata"]["nodes"].append({"id": 7, "type": "Article", "properties": {}})


def _spoil_map(chunks):
    chunks[1]["metadata"]["nodes"][0]["properties"]["extra"] = {"nested": 1}


@pytest.mark.parametrize("kind", ["embedded", "neo4j"])
@pytest.mark.parametrize("spoil", [_spoil_title, _spoil_id, _spoil_map])
def test_refused_reindex_keeps_the_earlier_graph_whole(tmp_path, kind, spoil):
    # A value the store refuses used to be found after the file's graph was
    # deleted: the file lost its graph, and the advised re-run failed alike.
    if spoil is _spoil_map and kind == "embedded":
        pytest.skip("the embedded store keeps maps as properties")
    index = f"reindex{os.getpid()}{spoil.__name__}"
    capability, graph = _graph(kind, tmp_path, index)
    ix = GraphIndexer(capability, index)
    file_id = f"f{os.getpid()}"
    assert ix.index_file_chunks(_small_file(file_id), file_id)["success"]
    before = (graph.node_count(), graph.edge_count())
    stored = ix.get_file_chunks(file_id)["chunks"]
    assert len(stored) == 2

    spoiled = _small_file(file_id)
    spoil(spoiled)
    result = ix.index_file_chunks(spoiled, file_id)
    assert not result["success"]
    assert result["error"]["code"] != "VORN-KRV-INDEX-PARTIAL-WRITE", result
    assert (graph.node_count(), graph.edge_count()) == before
    assert ix.get_file_chunks(file_id)["chunks"] == stored
    ix.delete_file_chunks(file_id)


def test_reindexing_a_regulation_keeps_the_citations_another_one_wrote_into_it(tmp_path):
    # The amendment cites articles of the regulation it amends. Re-writing
    # that regulation deleted its article nodes and, with them, the
    # amendment's citation edges, while the write reported no edge skipped.
    pytest.importorskip("reportlab")
    examples = pathlib.Path(__file__).resolve().parents[2] / "examples"
    sys.path.insert(0, str(examples))
    try:
        import make_sample_regulation
        import regulation_graph_road
    finally:
        sys.path.remove(str(examples))
    base, amendment = make_sample_regulation.write_regulations(tmp_path / "pdf")
    graph = SqliteGraphCapability(str(tmp_path / "graph.db"))
    ix = GraphIndexer(graph, "regulations")
    for pdf in (base, amendment):
        assert regulation_graph_road.index_regulation(ix, pdf)[0]["success"]
    both = (graph.node_count(), graph.edge_count())
    assert both[1] == 264
    result, _ = regulation_graph_road.index_regulation(ix, base)
    assert result["success"] and result["edges_skipped"] == 0, result
    assert (graph.node_count(), graph.edge_count()) == both
