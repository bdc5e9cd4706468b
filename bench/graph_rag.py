#!/usr/bin/python3
"""Graph RAG indexing into Neo4j: LlamaIndexGraphRAGIndexer against the neo4j
Python driver sending the same statements.

Builds 100,000 chunk elements with rich metadata (strings, numbers, flags,
lists and mappings, which node metadata leaves out), indexes them as text
nodes with implicit extraction only (no model) through
LlamaIndexGraphRAGIndexer into LlamaIndexNeo4jGraphRAGDataStore, and deletes
them by document id. The peer does the same from Python: a text node per
element (a new UUID, the node metadata filtered as ours filters it), the
chunk rows merged by one UNWIND statement and the file deleted by the same
two statements, through PyPI's neo4j driver over Bolt. Both write 2,000
chunks per transaction. The stored chunk
nodes (text and metadata) are checked equal before timing is reported.

One core: this process pinned to one CPU (os.sched_setaffinity), one thread
for ours, the driver in this same process; the Neo4j server is not pinned.
All cores: four files of 25,000 elements, ours from four threads of this
process (the indexer releases the GIL), the driver from four processes.
Rounds alternate the two sides; ratios are peer time / our time.

Needs a Neo4j 5 server: VT_NEO4J_URL (HTTP) and VT_NEO4J_BOLT, as
scripts/with-test-servers provides, and the driver from the test
environment:

    VT_TEST_SERVERS=neo4j scripts/with-test-servers env PYTHONPATH=build/python /usr/bin/python3 bench/graph_rag.py
"""
import concurrent.futures
import logging
import json
import multiprocessing
import os
import statistics
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import require  # noqa: E402

from vorn_datastore.graph import Neo4jGraphCapability  # noqa: E402
from vorn_datastore.graph_data_store.llama_index_data_store import (  # noqa: E402
    ImplicitPathExtractor, LlamaIndexNeo4jGraphRAGDataStore)
from vorn_tessary.indexer.graph import LlamaIndexGraphRAGIndexer  # noqa: E402

ELEMENTS = int(os.environ.get("VT_BENCH_ELEMENTS", "100000"))
ROUNDS = int(os.environ.get("VT_BENCH_ROUNDS", "5"))
FILES = 4
BATCH = 2000

MERGE = "UNWIND $rows AS r MERGE (c:Chunk {id: r.id}) SET c += r.props"
DELETE_RELATIONS = ("MATCH (c:Chunk) WHERE c.index_name = $index AND c.file_id = $doc "
                    "MATCH (c)-[:MENTIONS]->(e)-[x]->() WHERE x.index_name = $index AND x.chunk_id = c.chunk_id "
                    "DELETE x")
DELETE_CHUNKS = ("MATCH (c:Chunk) WHERE c.index_name = $index AND c.file_id = $doc "
                 "OPTIONAL MATCH (c)-[:MENTIONS]->(e) WITH collect(DISTINCT c) AS cs, collect(DISTINCT e) AS es "
                 "FOREACH (x IN cs | DETACH DELETE x) WITH es UNWIND es AS e WITH e WHERE NOT EXISTS "
                 "{ MATCH (k:Chunk)-[:MENTIONS]->(e) WHERE k.index_name = $index } DETACH DELETE e")


def elements(count, file_id):
    out = []
    for i in range(count):
        out.append({"text": f"Paragraph {i} of {file_id}: the committee approved the budget of unit {i % 97}.",
                    "structure": "paragraph",
                    "metadata": {"source": f"{file_id}.pdf", "source_type": "pdf",
                                 "loaded_datetime": "2025-01-02T03:04:05", "file_id": file_id,
                                 "chunk_id": f"{file_id}-{i}", "page_number": i // 40 + 1, "order": i,
                                 "header": "Annual report", "is_table": False, "score": 0.5 + (i % 7) / 4,
                                 "headings": ["Report", f"Section {i // 200}"],
                                 "coordinates": {"x": i % 600, "y": i % 800},
                                 "previous_chunk": f"{file_id}-{i - 1}" if i else None}})
    return out


def peer_rows(index, file_id, batch):
    """The chunk rows ours writes, built in Python as a LlamaIndex text node's metadata is."""
    rows = []
    for element in batch:
        node_id = str(uuid.uuid4())
        metadata = {"structure": element["structure"], "document_id": file_id}
        for key, value in element["metadata"].items():
            if not isinstance(value, (list, dict, set)):
                metadata[key] = value
        rows.append({"id": f"{index}:{node_id}",
                     "props": {"index_name": index, "chunk_id": node_id, "text": element["text"],
                               "metadata": json.dumps(metadata, separators=(",", ":"), ensure_ascii=False),
                               "file_id": file_id}})
    return rows


def peer_file(driver, index, file_id, batch):
    rows = peer_rows(index, file_id, batch)
    with driver.session() as session:
        for start in range(0, len(rows), BATCH):  # one transaction per 2,000 chunks, as ours
            session.run(MERGE, rows=rows[start:start + BATCH]).consume()
        session.run(DELETE_RELATIONS, index=index, doc=file_id).consume()
        session.run(DELETE_CHUNKS, index=index, doc=file_id).consume()


def peer_process(args):
    bolt, index, file_id, batch = args
    neo4j = require("neo4j", "5.28.1")
    logging.getLogger("neo4j").setLevel(logging.ERROR)
    driver = neo4j.GraphDatabase.driver(bolt)
    try:
        peer_file(driver, index, file_id, batch)
    finally:
        driver.close()


def ours_file(url, index, file_id, batch):
    store = LlamaIndexNeo4jGraphRAGDataStore(url, index)
    indexer = LlamaIndexGraphRAGIndexer(store, kg_extractors=[ImplicitPathExtractor()])
    assert indexer.index_file_chunks(batch, file_id)["success"]
    assert indexer.delete_file_chunks(file_id)["success"]


def stored(graph, index):
    rows = graph.query("MATCH (c:Chunk) WHERE c.index_name = $index RETURN c.text AS text, c.metadata AS m, "
                       "c.file_id AS f", {"index": index})
    return sorted((r["text"], r["m"], r["f"]) for r in rows)


def check_equal(url, driver, batch):
    graph = Neo4jGraphCapability(url)
    ours, peer = f"eq-ours-{uuid.uuid4().hex}", f"eq-peer-{uuid.uuid4().hex}"
    store = LlamaIndexNeo4jGraphRAGDataStore(url, ours)
    LlamaIndexGraphRAGIndexer(store, kg_extractors=[ImplicitPathExtractor()]).index_file_chunks(batch, "f")
    with driver.session() as session:
        session.run(MERGE, rows=peer_rows(peer, "f", batch)).consume()
    a, b = stored(graph, ours), stored(graph, peer)
    assert len(a) == len(batch) and a == b, "the stored graphs differ"
    for index in (ours, peer):
        graph.query(DELETE_CHUNKS, {"index": index, "doc": "f"})


def paired(label, ours, peer, ours_side, peer_side):
    ratios = []
    for round_ in range(ROUNDS):
        sides = [("ours", ours), ("peer", peer)]
        if round_ % 2:
            sides.reverse()
        took = {}
        for name, fn in sides:
            start = time.perf_counter()
            fn()
            took[name] = time.perf_counter() - start
        ratios.append(took["peer"] / took["ours"])
    ratios.sort()
    print(f"graph_rag {label} [ours: {ours_side}; peer: {peer_side}]: x{ratios[0]:.2f} / "
          f"x{statistics.median(ratios):.2f} / x{ratios[-1]:.2f} (min / median / max over {ROUNDS} rounds)",
          flush=True)


def main():
    neo4j = require("neo4j", "5.28.1")
    logging.getLogger("neo4j").setLevel(logging.ERROR)  # its notices about null-skipping aggregation
    url, bolt = os.environ.get("VT_NEO4J_URL"), os.environ.get("VT_NEO4J_BOLT")
    if not url or not bolt:
        sys.exit("needs a Neo4j server: VT_NEO4J_URL and VT_NEO4J_BOLT (scripts/with-test-servers)")
    driver = neo4j.GraphDatabase.driver(bolt)
    whole = elements(ELEMENTS, "report")
    check_equal(url, driver, whole[:2000])
    ours_file(url, "warm", "report", whole[:1000])
    peer_file(driver, "warm", "report", whole[:1000])

    cpus = sorted(os.sched_getaffinity(0))
    os.sched_setaffinity(0, {cpus[-1]})
    paired(f"{ELEMENTS} text nodes, insert and delete, one core",
           lambda: ours_file(url, f"o-{uuid.uuid4().hex}", "report", whole),
           lambda: peer_file(driver, f"p-{uuid.uuid4().hex}", "report", whole),
           "1 thread", "neo4j driver 5.28.1, 1 process, same process and core")
    os.sched_setaffinity(0, set(cpus))

    files = [elements(ELEMENTS // FILES, f"file{i}") for i in range(FILES)]

    def ours_all():
        index = f"o-{uuid.uuid4().hex}"
        with concurrent.futures.ThreadPoolExecutor(FILES) as pool:
            list(pool.map(lambda i: ours_file(url, index, f"file{i}", files[i]), range(FILES)))

    context = multiprocessing.get_context("fork")
    with context.Pool(FILES) as processes:
        def peer_all():
            index = f"p-{uuid.uuid4().hex}"
            processes.map(peer_process, [(bolt, index, f"file{i}", files[i]) for i in range(FILES)])

        paired(f"{FILES} files of {ELEMENTS // FILES} text nodes, all cores", ours_all, peer_all,
               f"{FILES} threads of 1 process", f"neo4j driver 5.28.1, {FILES} processes")
    driver.close()


if __name__ == "__main__":
    main()
