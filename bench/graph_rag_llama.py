#!/usr/bin/python3
"""Graph RAG indexing of text nodes on the embedded graph: LlamaIndexGraphRAGIndexer
against llama-index-core with its in-memory property graph store.

Builds 100,000 chunk elements with rich metadata (strings, numbers, flags,
lists and mappings, which node metadata leaves out), indexes them as text
nodes with implicit extraction only (no model) through
LlamaIndexGraphRAGIndexer into LlamaIndexGraphRAGDataStore on the embedded
graph (SQLite in memory), and deletes them by document id. On a store other
than Neo4j ours leaves the element metadata out of the text nodes and keeps
the file id on each chunk node; the peer does the same from Python: a
TextNode per element with the file id as its only metadata, inserted through
PropertyGraphIndex with ImplicitPathExtractor into SimplePropertyGraphStore
(no embedding, no model), then deleted by that property. The stored chunk
nodes (text, file id, no metadata, no relations) are checked equal before
timing is reported.

One core: this process pinned to one CPU (os.sched_setaffinity), one thread
each side. All cores: four files of 25,000 elements, ours from four threads of
this process into one embedded graph, the peer from four processes (one per
file, each with its own in-memory store: that store lives in one process).
Rounds alternate the two sides; ratios are peer time / our time.

    PYTHONPATH=build/python /usr/bin/python3 bench/graph_rag_llama.py
"""
import concurrent.futures
import json
import multiprocessing
import os
import sqlite3
import sys
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_rag import elements, paired  # noqa: E402
from peers import require  # noqa: E402

from vorn_datastore.graph import SqliteGraphCapability  # noqa: E402
from vorn_datastore.graph_data_store.llama_index_data_store import (  # noqa: E402
    ImplicitPathExtractor, LlamaIndexGraphRAGDataStore)
from vorn_tessary.indexer.graph import LlamaIndexGraphRAGIndexer  # noqa: E402

ELEMENTS = int(os.environ.get("VT_BENCH_ELEMENTS", "100000"))
FILES = 4
VERSION = "0.14.26"


def peer_modules():
    core = require("llama_index.core", VERSION)
    from llama_index.core import MockEmbedding, PropertyGraphIndex
    from llama_index.core.graph_stores import SimplePropertyGraphStore
    from llama_index.core.indices.property_graph import ImplicitPathExtractor as PeerImplicit
    from llama_index.core.llms import MockLLM
    from llama_index.core.schema import TextNode
    return core, PropertyGraphIndex, SimplePropertyGraphStore, PeerImplicit, TextNode, MockLLM, MockEmbedding


def peer_file(file_id, batch, keep=False):
    _, PropertyGraphIndex, Store, Implicit, TextNode, MockLLM, MockEmbedding = peer_modules()
    store = Store()
    index = PropertyGraphIndex(nodes=[], property_graph_store=store, kg_extractors=[Implicit()],
                               embed_kg_nodes=False, llm=MockLLM(), embed_model=MockEmbedding(embed_dim=1),
                               show_progress=False)
    # As ours on a store other than Neo4j: a text node per element under a new
    # UUID, the element's metadata left out, the file id kept on the node.
    nodes = [TextNode(id_=str(uuid.uuid4()), text=element["text"], metadata={"file_id": file_id})
             for element in batch]
    index.insert_nodes(nodes)
    if keep:
        return store
    store.delete(properties={"file_id": file_id})
    assert not store.graph.nodes
    return None


def peer_process(args):
    peer_file(*args)


def ours_file(graph, index, file_id, batch):
    store = LlamaIndexGraphRAGDataStore(index, graph)
    indexer = LlamaIndexGraphRAGIndexer(store, kg_extractors=[ImplicitPathExtractor()])
    assert indexer.index_file_chunks(batch, file_id)["success"]
    assert indexer.delete_file_chunks(file_id)["success"]


def check_equal(batch):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "graph.db")
        graph = SqliteGraphCapability(path)
        store = LlamaIndexGraphRAGDataStore("eq", graph)
        LlamaIndexGraphRAGIndexer(store, kg_extractors=[ImplicitPathExtractor()]).index_file_chunks(batch, "f")
        del store, graph
        with sqlite3.connect(path) as db:
            rows = [json.loads(p) for (p,) in db.execute("SELECT props FROM graph_node WHERE label = 'Chunk'")]
            edges = db.execute("SELECT count(*) FROM graph_edge").fetchone()[0]
    assert all(r["metadata"] == "{}" for r in rows)
    ours = sorted((r["text"], r["file_id"]) for r in rows)
    peer_store = peer_file("f", batch, keep=True)
    peer = sorted((n.text, n.properties["file_id"]) for n in peer_store.graph.nodes.values())
    assert len(ours) == len(batch) and ours == peer, "the stored graphs differ"
    assert edges == 0 and not peer_store.graph.relations, "implicit extraction made relations"


def main():
    peer_modules()
    whole = elements(ELEMENTS, "report")
    check_equal(whole[:2000])
    ours_file(SqliteGraphCapability(), "warm", "report", whole[:1000])
    peer_file("report", whole[:1000])

    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpus[-1]})
    paired(f"llama-index {ELEMENTS} text nodes, insert and delete, one core",
           lambda: ours_file(SqliteGraphCapability(), "o", "report", whole),
           lambda: peer_file("report", whole),
           "1 thread", f"llama-index-core {VERSION}, 1 process, same core")
    os.sched_setaffinity(0, set(cpus))

    files = [elements(ELEMENTS // FILES, f"file{i}") for i in range(FILES)]

    def ours_all():
        graph = SqliteGraphCapability()
        with concurrent.futures.ThreadPoolExecutor(FILES) as pool:
            list(pool.map(lambda i: ours_file(graph, "o", f"file{i}", files[i]), range(FILES)))

    context = multiprocessing.get_context("fork")
    with context.Pool(FILES) as processes:
        def peer_all():
            processes.map(peer_process, [(f"file{i}", files[i]) for i in range(FILES)])

        paired(f"llama-index {FILES} files of {ELEMENTS // FILES} text nodes, all cores", ours_all, peer_all,
               f"{FILES} threads of 1 process, one embedded graph",
               f"llama-index-core {VERSION}, {FILES} processes, a store each")


if __name__ == "__main__":
    main()
