"""A caller's own graph capability written in Python, at the boundary: the
write strategies and GraphIndexer take it where they take a native one."""
import logging

import pytest

from vorn_core.schema import Edge, Node
from vorn_datastore.graph import BaseGraphCapability, SqliteGraphCapability
from vorn_tessary.indexer.graph.regulation import GraphIndexer
from vorn_tessary.indexer.graph.regulation.chunk_deletion import get_chunk_deleter
from vorn_tessary.indexer.graph.regulation.chunk_retrieval import get_chunk_reader
from vorn_tessary.indexer.graph.regulation.chunk_write import (GenericChunkSubgraphWriter,
                                                               get_chunk_writer)
from vorn_tessary.utils.id_regulation.error_types import IndexUnsupportedBackendError


class DictGraph(BaseGraphCapability):
    """Nodes in a dict; a coroutine for nodes, a plain function for edges."""

    def __init__(self, answer_written=0):
        self.nodes, self.edges, self.answer_written = {}, [], answer_written

    async def upsert_node(self, node):
        self.nodes.setdefault(node.id, {}).update(node.metadata)

    def upsert_relationship(self, edge):
        if edge.source_id not in self.nodes or edge.target_id not in self.nodes:
            return None
        self.edges.append((edge.source_id, edge.type, edge.target_id, edge.metadata))
        return self.answer_written


class Refused(Exception):
    pass


def _subgraph():
    nodes = [Node(id="a1", type="Article", metadata={"index_name": "ix", "n": 1}),
             Node(id="c1", type="Clause", metadata={"index_name": "ix"})]
    edges = [Edge(type="HAS_CLAUSE", source_id="a1", target_id="c1", source_type="Article",
                  target_type="Clause", metadata={"index_name": "ix"}),
             Edge(type="CITES", source_id="c1", target_id="missing", source_type="Clause",
                  target_type="Article", metadata={"chunk_id": "k"})]
    return nodes, edges


@pytest.mark.parametrize("answer_written", [0, False, {}])
def test_python_capability_takes_the_generic_writes(caplog, answer_written):
    graph = DictGraph(answer_written)
    writer = get_chunk_writer(graph, use_namespaced_id=False, requires_id_namespacing=True)
    assert isinstance(writer, GenericChunkSubgraphWriter)
    assert writer.requires_id_namespacing is False
    nodes, edges = _subgraph()
    with caplog.at_level(logging.INFO):
        assert writer.upsert_subgraph(nodes, edges, skip_log_level=logging.INFO) == (2, 1)
    assert graph.nodes == {"a1": {"index_name": "ix", "n": 1}, "c1": {"index_name": "ix"}}
    assert graph.edges == [("a1", "HAS_CLAUSE", "c1", {"index_name": "ix"})]
    skipped = [r for r in caplog.records if r.getMessage().startswith("Skipped")]
    assert [(r.levelno, r.getMessage()) for r in skipped] == [
        (logging.INFO, "Skipped 1 of 2 edge(s), endpoint node not found: CITES (Clause->Article) 1/1")]
    with pytest.raises(NotImplementedError, match="cannot patch a chunk payload"):
        writer.patch_chunk_payload("k", "ix", "{}", None)


def test_what_the_python_capability_raises_reaches_the_caller():
    class Failing(DictGraph):
        async def upsert_node(self, node):
            raise Refused(node.id)

    nodes, edges = _subgraph()
    with pytest.raises(Refused, match="a1"):
        GenericChunkSubgraphWriter(Failing()).upsert_subgraph(nodes, edges)


def test_graph_indexer_takes_a_python_capability_and_refuses_what_it_cannot_do():
    graph = DictGraph()
    ix = GraphIndexer(graph, "ix")
    assert ix.graph_capability is graph
    with pytest.raises(IndexUnsupportedBackendError) as info:
        ix.get_chunk("k", "f")
    assert isinstance(info.value, TypeError)
    result = ix.delete_chunk("k", "")
    assert result["success"] is False
    assert result["error"]["code"] == "VORN-KRV-INDEX-UNSUPPORTED-BACKEND"
    assert result["error"]["context"] == {"stage": "indexer", "operation": "get_chunk_deleter"}
    assert graph.nodes == {} and graph.edges == []


def test_native_capabilities_are_graph_capabilities_and_other_objects_are_refused():
    assert isinstance(SqliteGraphCapability(), BaseGraphCapability)
    with pytest.raises(TypeError, match="graph capability"):
        GraphIndexer(object(), "ix")
    with pytest.raises(TypeError):
        BaseGraphCapability()


@pytest.mark.parametrize("capability", [DictGraph(), None])
@pytest.mark.parametrize("select, operation", [(get_chunk_reader, "get_chunk_reader"),
                                               (get_chunk_deleter, "get_chunk_deleter")])
def test_reader_and_deleter_selection_refuse_what_is_no_supported_store(select, operation,
                                                                        capability):
    with pytest.raises(IndexUnsupportedBackendError) as info:
        select(capability)
    assert isinstance(info.value, TypeError)
    assert info.value.context == {"stage": "indexer", "operation": operation}


def test_embedded_reader_and_deleter_from_python():
    graph = SqliteGraphCapability()
    ix = GraphIndexer(graph, "ix")
    chunk = {"text": "Pasal 1", "structure": "article",
             "metadata": {"chunk_id": "k1", "file_id": "f", "chunk_index": 0,
                          "nodes": [{"id": "k1", "type": "Chunk",
                                     "properties": {"chunk_id": "k1", "file_id": "f"}}],
                          "edges": []}}
    assert ix.index_file_chunks([chunk], "f")["success"]
    reader, deleter = get_chunk_reader(graph), get_chunk_deleter(graph)
    assert reader.get_chunk("k1", "ix")["text"] == "Pasal 1"
    assert reader.get_file_chunks("f", "ix", 0, 20)["pagination"]["total_chunks"] == 1
    assert deleter.check_chunk_exists("k1", "ix") is True
    assert deleter.delete_chunks_subgraph([], "ix") == (0, 0, 0)
    assert deleter.delete_file_subgraph("f", "ix") == (0, 0, 1)
    assert deleter.check_chunk_exists("k1", "ix") is False


def test_strategy_modules_and_the_skipped_edge_summary():
    from vorn_tessary.indexer.graph.regulation.chunk_write import (
        base_chunk_subgraph_writer as base, chunk_writer_factory, generic_chunk_subgraph_writer)
    assert chunk_writer_factory.get_chunk_writer is get_chunk_writer
    assert GenericChunkSubgraphWriter.__module__ == generic_chunk_subgraph_writer.__name__
    assert generic_chunk_subgraph_writer._UNSUPPORTED_PATCH_MSG.startswith(
        "GenericChunkSubgraphWriter cannot patch a chunk payload:")
    with pytest.raises(NotImplementedError) as info:
        GenericChunkSubgraphWriter(DictGraph()).patch_chunk_payload("k", "ix", "{}")
    assert str(info.value) == generic_chunk_subgraph_writer._UNSUPPORTED_PATCH_MSG
    assert base.SKIPPED_EDGES_LOG_MESSAGE == "Skipped %d of %d edge(s), endpoint node not found: %s"
    key = base.SkippedEdgeGroupKey
    cases = [
        ({}, ""),
        ({key("MENTIONS", "Chunk", "Regulation"): (1, 3),
          key("CITES", "Clause", "Article"): (17, 17)},
         "MENTIONS (Chunk->Regulation) 1/3; CITES (Clause->Article) 17/17"),
        ({key("MENTIONS", None, None): (1, 3)}, "MENTIONS (None->None) 1/3"),
        ({key("X", "", "T"): (2, 2)}, "X (->T) 2/2"),
    ]
    for groups, want in cases:
        assert base.format_skipped_edge_summary(groups) == want


@pytest.mark.parametrize("use_namespaced_id, given, stored", [
    (True, None, None), (True, False, False), (True, True, True), (False, None, False),
])
def test_graph_indexer_fields(use_namespaced_id, given, stored):
    class Mine(GraphIndexer):
        pass

    ix = Mine(SqliteGraphCapability(), "ix", use_namespaced_id, given)
    assert ix._requires_id_namespacing is stored
    assert ix.logger.name == "Mine"


def test_graph_indexer_delete_chunk_needs_no_file_id():
    graph = SqliteGraphCapability()
    ix = GraphIndexer(graph, "ix")
    node = {"id": "k1", "type": "Chunk", "properties": {"chunk_id": "k1", "file_id": "f"}}
    chunk = {"text": "Pasal 1", "structure": "article",
             "metadata": {"chunk_id": "k1", "file_id": "f", "chunk_index": 0,
                          "nodes": [node], "edges": []}}
    assert ix.index_file_chunks([chunk], "f")["success"]
    assert ix.delete_chunk("k1")["success"]
    assert ix.get_chunk("k1", "f") is None
