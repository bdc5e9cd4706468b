#!/usr/bin/python3
"""Regulation graph indexing: GraphIndexer against the neo4j Python driver.

Indexes the corpus regulations (a government regulation, a pure amendment
and an omnibus law, chunked and graph-generated once) repeated to 1,000
documents, each under its own ids, file by file: with GraphIndexer into the
embedded SQLite graph store and into Neo4j, and with the same statements
(file delete by ownership, then per-label node merges and per-group edge
merges in batches of 1,000 rows) sent through PyPI's neo4j driver over Bolt.
The stored node and edge counts are checked equal before timing is reported.
One thread each (a document's delete and writes are sequential); the all-cores
line runs the documents over every core, threads for ours (it releases the
GIL) and for the driver.

Needs a Neo4j 5 server: VT_NEO4J_URL (HTTP) and VT_NEO4J_BOLT (bolt://...),
as scripts/with-test-servers provides, and the driver from the test
environment (scripts/test-venv).

    scripts/with-test-servers env PYTHONPATH=build/python $(scripts/test-venv) bench/graph_indexer.py
"""
import concurrent.futures
import copy
import logging
import os
import pathlib
import sys
import tempfile
import time

from vorn_datastore.graph import Neo4jGraphCapability, SqliteGraphCapability
from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.data_generator.regulation import IDRegulationGraphDataGenerator
from vorn_tessary.indexer.graph.regulation import GraphIndexer
from vorn_tessary.utils.id_regulation.errors import register_failure_sink

try:
    import neo4j
except ImportError:
    sys.exit("the peer is missing: the neo4j driver (scripts/test-venv)")

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "testdata" / "regulation"
sys.path.insert(0, str(CORPUS))
import stamp  # noqa: E402

DOCUMENTS = int(os.environ.get("VT_BENCH_DOCUMENTS", "1000"))
NAMES = ("pp_21_2024_arsip_digital", "permen_7_2025_perubahan_klasifikasi_arsip",
         "uu_9_2024_penyederhanaan_arsip")
LABELS = ("Regulation", "Chapter", "Part", "Paragraph", "Subparagraph", "Article", "ArticleVersion",
          "Clause", "Concept", "Obligation", "Chunk", "Explanation", "Node")
DELETE_FILE = """MATCH (c:Chunk {index_name: $index_name}) WHERE c.file_id = $file_id
WITH collect(c) AS cs
WITH cs, [c IN cs | coalesce(c.chunk_id, c.id)] AS owners
CALL { WITH cs UNWIND cs AS c MATCH (c)-[:MENTIONS]->(n) WHERE NOT n:Chunk WITH DISTINCT n, cs
  WHERE NOT EXISTS { MATCH (o:Chunk {index_name: $index_name})-[:MENTIONS]->(n) WHERE NOT o IN cs }
  DETACH DELETE n RETURN count(n) AS nodes_deleted }
CALL { WITH owners MATCH ()-[r:CITES|CONTAINS_OBLIGATION|MENTIONS_CONCEPT]->()
  WHERE r.chunk_id IN owners AND r.index_name = $index_name DELETE r RETURN count(r) AS edges_deleted }
CALL { WITH cs UNWIND cs AS c DETACH DELETE c RETURN count(c) AS chunks_deleted }
RETURN nodes_deleted, edges_deleted, chunks_deleted"""


def documents():
    chunker, generator = IDRegulationChunker(), IDRegulationGraphDataGenerator()
    base = [generator.generate(chunker.chunk(stamp.stamped_document(name), file_id=name))
            for name in NAMES]
    out = []
    for i in range(DOCUMENTS):
        doc = copy.deepcopy(base[i % len(base)])
        suffix = f"#{i}"
        for chunk in doc:
            meta = chunk["metadata"]
            meta["file_id"] = f"{meta['file_id']}{suffix}"
            meta["chunk_id"] = f"{meta['chunk_id']}{suffix}"
            for n in meta["nodes"]:
                n["id"] += suffix
                props = n.setdefault("properties", {})
                for key in ("id", "chunk_id", "file_id", "article_id"):
                    if isinstance(props.get(key), str):
                        props[key] += suffix
            for e in meta["edges"]:
                e["source"] += suffix
                e["target"] += suffix
                props = e.get("properties") or {}
                if isinstance(props.get("chunk_id"), str):
                    props["chunk_id"] += suffix
        out.append(doc)
    return out


def peer_index(session, index, doc):
    """The statements GraphIndexer's Neo4j strategies send, through the driver."""
    file_id = doc[0]["metadata"]["file_id"]
    session.execute_write(lambda tx: tx.run(DELETE_FILE, index_name=index, file_id=file_id).consume())
    ns = index + ":"
    nodes, edges = {}, {}
    for chunk in doc:
        for n in chunk["metadata"]["nodes"]:
            props = dict(n.get("properties") or {})
            for key in ("id", "article_id"):
                if isinstance(props.get(key), str):
                    props[key] = ns + props[key]
            props["index_name"] = index
            nodes.setdefault(n.get("type") or "Node", []).append({"id": ns + n["id"], "properties": props})
    for chunk in doc:
        for e in chunk["metadata"]["edges"]:
            props = dict(e.get("properties") or {})
            props["index_name"] = index
            key = (e["type"], e.get("source_type"), e.get("target_type"))
            edges.setdefault(key, []).append({"source": ns + e["source"], "target": ns + e["target"],
                                              "properties": props})
    union = "|".join(f"`{label}`" for label in LABELS)
    for label, rows in nodes.items():
        q = (f"UNWIND $rows AS row MERGE (n:`{label}` {{id: row.id}}) SET n += row.properties "
             "RETURN count(n) AS written")
        for start in range(0, len(rows), 1000):
            session.execute_write(lambda tx: tx.run(q, rows=rows[start:start + 1000]).consume())
    for (rel, st, tt), rows in edges.items():
        a = f"a:`{st}`" if st else "a:" + union
        b = f"b:`{tt}`" if tt else "b:" + union
        q = ("UNWIND range(0, size($rows) - 1) AS i WITH i, $rows[i] AS row "
             f"MATCH ({a} {{id: row.source}}) MATCH ({b} {{id: row.target}}) "
             f"MERGE (a)-[r:`{rel}`]->(b) SET r += row.properties RETURN count(DISTINCT i) AS written")
        for start in range(0, len(rows), 1000):
            session.execute_write(lambda tx: tx.run(q, rows=rows[start:start + 1000]).consume())


def counts(neo, index):
    n = neo.query("MATCH (n {index_name: $i}) RETURN count(n) AS c", {"i": index})[0]["c"]
    e = neo.query("MATCH ()-[r {index_name: $i}]->() RETURN count(r) AS c", {"i": index})[0]["c"]
    return n, e


def run(label, docs, index_one, workers):
    start = time.perf_counter()
    if workers == 1:
        for doc in docs:
            index_one(doc)
    else:
        with concurrent.futures.ThreadPoolExecutor(workers) as pool:
            list(pool.map(index_one, docs))
    return time.perf_counter() - start


def main():
    url, bolt = os.environ.get("VT_NEO4J_URL"), os.environ.get("VT_NEO4J_BOLT")
    if not url or not bolt:
        sys.exit("needs VT_NEO4J_URL and VT_NEO4J_BOLT (scripts/with-test-servers)")
    register_failure_sink(lambda record: None)
    logging.disable(logging.WARNING)  # the per-document skipped-edge summaries
    docs = documents()
    chunks = sum(len(d) for d in docs)
    neo = Neo4jGraphCapability(url)
    driver = neo4j.GraphDatabase.driver(bolt)
    cores = len(os.sched_getaffinity(0))
    tag = str(os.getpid())
    # Warm the server's plan cache and JIT on both roads first: the first
    # side timed on a cold server would otherwise pay for it.
    warm_docs = docs[:min(len(docs), 30)]
    warm_ix = GraphIndexer(neo, f"w{tag}")
    for doc in warm_docs:
        warm_ix.index_file_chunks(doc, doc[0]["metadata"]["file_id"])
        with driver.session() as session:
            peer_index(session, f"wp{tag}", doc)
    for workers in (1, cores):
        with tempfile.TemporaryDirectory() as tmp:
            embedded = GraphIndexer(SqliteGraphCapability(os.path.join(tmp, "g.db")), f"e{tag}{workers}")
            t_emb = run("embedded", docs, lambda d: embedded.index_file_chunks(d, d[0]["metadata"]["file_id"]),
                        workers)
        ours = GraphIndexer(neo, f"o{tag}{workers}")
        t_ours = run("neo4j", docs, lambda d: ours.index_file_chunks(d, d[0]["metadata"]["file_id"]), workers)
        with driver.session() as warm:
            warm.run("RETURN 1").consume()

        def peer_one(doc, index=f"p{tag}{workers}"):
            with driver.session() as session:
                peer_index(session, index, doc)
        t_peer = run("peer", docs, peer_one, workers)
        assert counts(neo, f"o{tag}{workers}") == counts(neo, f"p{tag}{workers}"), "stored graphs differ"
        side = "1 thread" if workers == 1 else f"{workers} threads each"
        print(f"graph_indexer [{side}; peer: neo4j driver {neo4j.__version__}, {side}] "
              f"embedded {chunks / t_emb:.0f} chunks/s (x{t_peer / t_emb:.1f} vs peer), "
              f"Neo4j {chunks / t_ours:.0f} chunks/s (x{t_peer / t_ours:.1f}), "
              f"peer {chunks / t_peer:.0f} chunks/s")
    driver.close()


if __name__ == "__main__":
    main()
