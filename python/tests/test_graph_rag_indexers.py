"""The graph RAG indexers at the boundary: the package, the abstract base, a
host's own store objects (coroutines run to completion), a Python
subclass's overrides, log records and interrupts."""
import logging

import pytest

from vorn_tessary.indexer import BaseIndexer
from vorn_tessary.indexer.graph.graph_rag_indexer import BaseGraphRAGIndexer
from vorn_tessary.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from vorn_tessary.indexer.graph.light_rag_graph_rag_indexer import LightRAGGraphRAGIndexer
from vorn_tessary.indexer.graph.llama_index_graph_rag_indexer import LlamaIndexGraphRAGIndexer


def element(chunk_id, file_id=None, text=None):
    metadata = {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01", "chunk_id": chunk_id}
    if file_id is not None:
        metadata["file_id"] = file_id
    return {"text": text or f"text of {chunk_id}", "structure": "paragraph", "metadata": metadata}


class GraphitiStore:
    def __init__(self, index_name="idx"):
        self.index_name = index_name
        self.calls = []

    async def insert(self, chunks, **kwargs):
        self.calls.append(("insert", [(c.id, c.content, c.metadata) for c in chunks], kwargs))

    async def delete_by_document_id(self, document_id, **kwargs):
        self.calls.append(("delete_by_document_id", document_id, kwargs))

    async def delete_by_chunk_id(self, chunk_id):
        self.calls.append(("delete_by_chunk_id", chunk_id))


class LightRAGStore:
    def __init__(self, fail=None):
        self.calls = []
        self.fail = fail
        store = self

        class Instance:
            def insert(self, input, ids):
                store.calls.append(("insert", list(input), list(ids)))

        self.instance = Instance()

    async def ensure_initialized(self):
        self.calls.append(("ensure_initialized",))

    async def map_file_id_to_chunk_ids_using_graph(self, file_id, chunk_ids):
        self.calls.append(("map", file_id, list(chunk_ids)))
        if self.fail == "map":
            raise RuntimeError("graph is down")

    async def delete_by_document_id(self, file_id):
        self.calls.append(("delete_by_document_id", file_id))
        if self.fail == "interrupt":
            raise KeyboardInterrupt

    async def delete(self, chunk_id):
        self.calls.append(("delete", chunk_id))


class LlamaStore:
    llm = object()
    embed_model = None

    def __init__(self):
        self.nodes = []
        self.calls = []

    async def upsert_nodes(self, nodes):
        self.nodes = nodes

    async def delete_by_document_id(self, document_id, **kwargs):
        self.calls.append(("delete_by_document_id", document_id, kwargs))


def test_package_exports_and_abstract_base():
    import vorn_tessary.indexer.graph as package
    assert package.__all__ == ["GraphIndexer", "LightRAGGraphRAGIndexer", "LlamaIndexGraphRAGIndexer"]
    assert not hasattr(package, "GraphitiGraphRAGIndexer")
    assert BaseGraphRAGIndexer.__mro__[1] is BaseIndexer
    with pytest.raises(TypeError):
        BaseGraphRAGIndexer()

    class Partial(BaseGraphRAGIndexer):
        locals().update({name: (lambda self, *a, **k: None) for name in BaseIndexer.__abstractmethods__})
    with pytest.raises(TypeError, match="resolve_entities"):
        Partial()
    indexer = LightRAGGraphRAGIndexer(LightRAGStore())
    assert isinstance(indexer, BaseGraphRAGIndexer) and isinstance(indexer, BaseIndexer)
    assert indexer.resolve_entities() is None


@pytest.mark.parametrize("call", [
    lambda i: i.get_file_chunks(None, page="x"),
    lambda i: i.get_chunk(1, 2, extra=3),
    lambda i: i.update_chunk({}),
    lambda i: i.update_chunk_metadata("c", "f", {}),
])
def test_unsupported_operation_raises_before_reading_arguments(call):
    store = GraphitiStore()
    with pytest.raises(NotImplementedError) as info:
        call(GraphitiGraphRAGIndexer(store))
    assert str(info.value).endswith("() is not yet implemented for GraphitiGraphRAGIndexer.")
    assert store.calls == []


def test_graphiti_host_store_gets_chunk_records_and_options(caplog):
    store = GraphitiStore()
    indexer = GraphitiGraphRAGIndexer(store)
    assert indexer._graph_store is store
    with caplog.at_level(logging.INFO):
        result = indexer.index([element("c1", "other"), element("c2")], file_id="f1", batch=2)
    assert result == {"success": True, "error_message": "", "total": 2}
    assert list(result) == ["success", "error_message", "total"]
    assert store.calls == [("insert", [("c1", "text of c1", {"document_id": "f1"}),
                                       ("c2", "text of c2", {"document_id": "f1"})], {"batch": 2})]
    record = caplog.records[-1]
    assert (record.name, record.levelname, record.getMessage()) == (
        "vorn_tessary.indexer.graph.graphiti_graph_rag_indexer", "INFO",
        "Indexing elements with file_id: f1, document_id: None")
    store.calls.clear()
    assert indexer.delete(file_id="f1", extra=1) == {"success": True, "error_message": ""}
    assert indexer.delete_file_chunks("f1", extra=1)["success"]
    assert store.calls == [("delete_by_document_id", "f1", {}), ("delete_by_document_id", "f1", {"extra": 1})]
    with pytest.raises(ValueError, match="^Cannot provide multiple deletion parameters simultaneously$"):
        indexer.delete(file_id="f1", chunk_id="c1")
    for name in ("", None):
        with pytest.raises(ValueError, match="requires graph_store.index_name to be a non-empty string"):
            GraphitiGraphRAGIndexer(GraphitiStore(index_name=name))


def test_graphiti_subclass_override_receives_every_inner_call():
    seen = []

    class Mine(GraphitiGraphRAGIndexer):
        def index_file_chunks(self, elements, file_id, **kwargs):
            seen.append((len(elements), file_id, kwargs))
            return {"success": True, "error_message": "", "total": len(elements)}

        def delete_file_chunks(self, file_id, **kwargs):
            seen.append(("deleted", file_id))
            return super().delete_file_chunks(file_id, **kwargs)

    store = GraphitiStore()
    indexer = Mine(store)
    assert indexer.index_chunks([element("a1", "A"), element("b1", "B"), element("a2", "A")], opt=1)["total"] == 3
    assert indexer.index([element("x")], document_id="D")["total"] == 1
    assert indexer.index_chunk(element("c", "C"))["chunk_id"] == "c"
    indexer.delete(file_id="F")
    assert seen == [(2, "A", {"opt": 1}), (1, "B", {"opt": 1}), (1, "D", {}), (1, "C", {}), ("deleted", "F")]
    assert store.calls == [("delete_by_document_id", "F", {})]
    with pytest.raises(NotImplementedError, match="^get_chunk\\(\\) is not yet implemented for Mine\\.$"):
        indexer.get_chunk("c", "f")


def test_light_rag_host_store_and_failed_mapping_cleanup():
    store = LightRAGStore()
    indexer = LightRAGGraphRAGIndexer(store)
    assert indexer.index_file_chunks([element("c1"), element("c2")], "f1") == {
        "success": True, "error_message": "", "total": 2}
    indexer.delete_chunk("c1", "whatever")
    assert store.calls == [("ensure_initialized",), ("insert", ["text of c1", "text of c2"], ["c1", "c2"]),
                           ("map", "f1", ["c1", "c2"]), ("delete", "c1")]
    failing = LightRAGStore(fail="map")
    result = LightRAGGraphRAGIndexer(failing).index_file_chunks([element("c1")], "f1")
    assert result == {"success": False, "error_message": "graph is down", "total": 0}
    assert failing.calls[-1] == ("delete", "c1")


def test_interrupt_in_a_host_store_is_not_answered():
    indexer = LightRAGGraphRAGIndexer(LightRAGStore(fail="interrupt"))
    with pytest.raises(KeyboardInterrupt):
        indexer.delete_file_chunks("f1")


def test_llama_index_host_store_gets_text_nodes(caplog):
    from vorn_datastore.graph_data_store.llama_index_data_store import MetadataMode, TextNode
    store = LlamaStore()
    with caplog.at_level(logging.WARNING):
        indexer = LlamaIndexGraphRAGIndexer(store, allowed_relation_types=["WORKS_AT"], strict_mode=True)
    assert caplog.records[-1].getMessage() == (
        "strict_mode=True but no allowed_entity_types or kg_validation_schema provided. "
        "Falling back to non-strict mode.")
    assert indexer._strict_mode is False
    assert [e.kind for e in indexer._kg_extractors] == ["ImplicitPathExtractor", "DynamicLLMPathExtractor"]
    assert indexer._embed_kg_nodes is False
    assert indexer.index_file_chunks([element("c1"), element("c2")], "f1")["total"] == 2
    assert [type(n) for n in store.nodes] == [TextNode, TextNode]
    assert store.nodes[0].text == "text of c1" and store.nodes[0].metadata == {}
    assert store.nodes[0].metadata_mode == MetadataMode.EMBED
    assert indexer.delete_file_chunks("f1", extra=1) == {"success": True, "error_message": ""}
    assert store.calls == [("delete_by_document_id", "f1", {"extra": 1})]
    with pytest.raises(NotImplementedError, match="^delete_chunk\\(\\) is not yet implemented"):
        indexer.delete_chunk("c", "f")


@pytest.mark.parametrize("kwargs, error, message", [
    (dict(allowed_entity_types=["PERSON"], kg_validation_schema={}, strict_mode=True), ValueError,
     "kg_validation_schema cannot be empty"),
    (dict(allowed_entity_types=["PERSON"], kg_validation_schema={"PERSON": ("X",)}, strict_mode=True), TypeError,
     "Relationship values must be lists, got tuple for entity 'PERSON'"),
    (dict(allowed_entity_types=["PERSON"], kg_validation_schema={"ORG": []}, strict_mode=True), ValueError,
     "kg_validation_schema contains entity types not in allowed_entity_types: ['ORG']"),
])
def test_llama_index_invalid_schema_fails_construction(kwargs, error, message):
    with pytest.raises(error) as info:
        LlamaIndexGraphRAGIndexer(LlamaStore(), **kwargs)
    assert str(info.value) == message


def test_llama_index_schema_mode_extractor():
    indexer = LlamaIndexGraphRAGIndexer(LlamaStore(), allowed_entity_types=["PERSON", "ORG"],
                                        allowed_relation_types=["WORKS_AT"],
                                        kg_validation_schema={"PERSON": ["WORKS_AT"]}, strict_mode=True)
    schema = indexer._kg_extractors[1]
    assert (schema.kind, schema.possible_entities, schema.possible_relations, schema.strict) == (
        "SchemaLLMPathExtractor", ["PERSON", "ORG"], ["WORKS_AT"], True)
    assert schema.kg_validation_schema == {"PERSON": ["WORKS_AT"]}
    assert indexer._strict_mode is True


def test_llama_index_host_extractor_transforms_the_nodes(caplog):
    store = LlamaStore()

    def tag(nodes):
        for node in nodes:
            node.text = node.text.upper()
        return nodes

    indexer = LlamaIndexGraphRAGIndexer(store, kg_extractors=[tag])
    assert indexer.index_file_chunks([element("c1")], "f1")["success"]
    assert store.nodes[0].text == "TEXT OF C1"

    def broken(nodes):
        raise RuntimeError("extractor down")

    with caplog.at_level(logging.ERROR):
        result = LlamaIndexGraphRAGIndexer(LlamaStore(), kg_extractors=[broken]).index_file_chunks([element("c1")], "f1")
    assert result == {"success": False, "error_message": "extractor down", "total": 0}
    assert caplog.records[-1].getMessage() == "Failed to insert nodes: extractor down"


def test_llama_index_node_metadata_keeps_tuples_and_drops_lists():
    from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexNeo4jGraphRAGDataStore

    inserted = []

    class Capturing(LlamaIndexGraphRAGIndexer):
        def _insert_nodes(self, nodes):
            inserted.extend(nodes)

    given = element("c1")
    given["metadata"].update(span=(3, 4), pages=[1, 2], links={"a": 1}, note=None)
    store = LlamaIndexNeo4jGraphRAGDataStore("http://127.0.0.1:9", "ix")
    assert Capturing(store).index_file_chunks([given], "f1")["success"]
    metadata = inserted[0].metadata
    assert list(metadata["span"]) == [3, 4] and metadata["note"] is None
    assert "pages" not in metadata and "links" not in metadata
