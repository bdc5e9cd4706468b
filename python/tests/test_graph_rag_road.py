"""A PDF's road into each graph RAG indexer and out again: loader, chunker,
indexer with the scripted model answering triplets, delete per file; on the
embedded graph and on the real Neo4j that scripts/with-test-servers starts."""
import json
import os
import pathlib
import uuid

import pytest

from vorn_datastore.graph import Neo4jGraphCapability, SqliteGraphCapability
from vorn_datastore.graph_data_store.graphiti_data_store import (GraphitiGraphRAGDataStore,
                                                                 GraphitiNeo4jGraphRAGDataStore)
from vorn_datastore.graph_data_store.light_rag_data_store import BaseLightRAGDataStore
from vorn_datastore.graph_data_store.llama_index_data_store import (LlamaIndexGraphRAGDataStore,
                                                                    LlamaIndexNeo4jGraphRAGDataStore)
from vorn_tessary import _native
from vorn_tessary.chunker.structured_element import StructuredElementChunker
from vorn_tessary.indexer.graph import LightRAGGraphRAGIndexer, LlamaIndexGraphRAGIndexer
from vorn_tessary.indexer.graph.graphiti_graph_rag_indexer import GraphitiGraphRAGIndexer
from vorn_tessary.loader.pdf import MuPDFLoader

PDF = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "pdf" / "two_columns.pdf"
TRIPLETS = {"triplets": [{"subject": "Ann", "subject_type": "PERSON", "relation": "WORKS_AT",
                          "object": "Acme", "object_type": "ORG"}]}


@pytest.fixture(scope="module")
def chunks():
    elements = MuPDFLoader().load(str(PDF))
    out = StructuredElementChunker().chunk(elements, file_id="report", text_chunk_size=80, text_chunk_overlap=0)
    assert len(out) >= 2
    return out


@pytest.fixture(scope="module")
def model():
    server = _native._testing.ScriptedLMServer()
    server.set_default(200, server.completion(json.dumps(TRIPLETS)), 0.0, False)
    yield {"model_id": "openai/test", "credentials": {"api_key": "k", "base_url": server.url + "/v1"},
           "config": {"retry_config": {"max_retries": 0}}}
    server.stop()


class Embedded:
    def __init__(self):
        self.graph = SqliteGraphCapability()

    def counts(self, index):
        return self.graph.node_count(), self.graph.edge_count()

    def stores(self, index, model):
        return {"graphiti": GraphitiGraphRAGDataStore(index, self.graph, model),
                "light_rag": BaseLightRAGDataStore(index, self.graph, model),
                "llama_index": LlamaIndexGraphRAGDataStore(index, self.graph, model)}


class Neo4j:
    def __init__(self, url):
        self.url = url
        self.graph = Neo4jGraphCapability(url)

    def counts(self, index):
        nodes = self.graph.query("MATCH (n) WHERE n.index_name = $i RETURN count(n) AS n", {"i": index})
        edges = self.graph.query("MATCH ()-[r]->() WHERE r.index_name = $i RETURN count(r) AS n", {"i": index})
        return nodes[0]["n"], edges[0]["n"]

    def stores(self, index, model):
        return {"graphiti": GraphitiNeo4jGraphRAGDataStore(self.url, index, lm_invoker_kwargs=model),
                "light_rag": BaseLightRAGDataStore(index, self.graph, model),
                "llama_index": LlamaIndexNeo4jGraphRAGDataStore(self.url, index, lm_invoker_kwargs=model)}


@pytest.fixture(params=["embedded", "neo4j"])
def graph(request):
    if request.param == "embedded":
        return Embedded()
    url = os.environ.get("VT_NEO4J_URL")
    if not url:
        pytest.skip("no Neo4j server: VT_NEO4J_URL is unset (scripts/with-test-servers sets it)")
    return Neo4j(url)


INDEXERS = {"graphiti": GraphitiGraphRAGIndexer, "light_rag": LightRAGGraphRAGIndexer,
            "llama_index": LlamaIndexGraphRAGIndexer}


@pytest.mark.parametrize("kind", sorted(INDEXERS))
def test_pdf_chunks_go_into_the_graph_and_out_again(graph, chunks, model, kind):
    index = "ix-" + uuid.uuid4().hex
    store = graph.stores(index, model)[kind]
    indexer = INDEXERS[kind](store)
    assert indexer.index_file_chunks(chunks, "report") == {"success": True, "error_message": "", "total": len(chunks)}
    # every chunk, Ann and Acme once each; two MENTIONS per chunk and one WORKS_AT
    assert graph.counts(index) == (len(chunks) + 2, 2 * len(chunks) + 1)
    assert indexer.delete_file_chunks("other") == {"success": True, "error_message": ""}
    assert graph.counts(index)[0] == len(chunks) + 2
    assert indexer.delete_file_chunks("report") == {"success": True, "error_message": ""}
    assert graph.counts(index) == (0, 0)
