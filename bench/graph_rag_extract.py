#!/usr/bin/python3
"""Triplet extraction of 1,000 chunks against the scripted chat server with a
fixed delay: LlamaIndexGraphRAGIndexer (dynamic extraction, four requests at
a time) into the embedded graph, against the same extraction in Python.

The peer sends the very request ours sends (recorded once from the server,
the chunk's text in the user message) from four asyncio tasks through PyPI's
httpx, checks each answer's triplets as ours does, and writes the chunk
nodes, entities, MENTIONS and the triplets' relations into llama-index-core's
in-memory property graph store. The two graphs' node and relation counts and
the triplets are checked equal before timing is reported. The server runs in
this process on loopback and answers every request after VT_BENCH_DELAY
seconds (0.02 by default); nothing is pinned, as the server's threads share
the process. Ratios are peer time / our time over alternating rounds.

    PYTHONPATH=build/python /usr/bin/python3 bench/graph_rag_extract.py
"""
import asyncio
import json
import os
import sys
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from graph_rag import elements, paired  # noqa: E402
from peers import require  # noqa: E402

from vorn_datastore.graph import SqliteGraphCapability  # noqa: E402
from vorn_datastore.graph_data_store.llama_index_data_store import LlamaIndexGraphRAGDataStore  # noqa: E402
from vorn_tessary import _native  # noqa: E402
from vorn_tessary.indexer.graph import LlamaIndexGraphRAGIndexer  # noqa: E402

CHUNKS = int(os.environ.get("VT_BENCH_CHUNKS", "1000"))
DELAY = float(os.environ.get("VT_BENCH_DELAY", "0.02"))
WORKERS = 4
FIELDS = ("subject", "subject_type", "relation", "object", "object_type")
ANSWER = {"triplets": [
    {"subject": "committee", "subject_type": "ORGANIZATION", "relation": "APPROVED", "object": "budget",
     "object_type": "BUDGET"},
    {"subject": "budget", "subject_type": "BUDGET", "relation": "BELONGS_TO", "object": "unit",
     "object_type": "UNIT"},
    {"subject": "Annual report", "subject_type": "DOCUMENT", "relation": "DESCRIBES", "object": "committee",
     "object_type": "ORGANIZATION"}]}


def ours(model, batch):
    graph = SqliteGraphCapability()
    indexer = LlamaIndexGraphRAGIndexer(LlamaIndexGraphRAGDataStore("x", graph, model), num_workers=WORKERS)
    assert indexer.index_file_chunks(batch, "report")["success"]
    return graph


def recorded_request(server, model, batch):
    server.set_recording(True)
    ours(model, batch[:1])
    server.set_recording(False)
    head, body = server.requests()[-1]
    server.reset_counts()
    return json.loads(body)


def peer_fn(server, template):
    httpx = require("httpx", "0.29")
    require("llama_index.core", "0.14.26")
    from llama_index.core.graph_stores import SimplePropertyGraphStore
    from llama_index.core.graph_stores.types import ChunkNode, EntityNode, Relation

    def checked(answer):
        triplets = answer.get("triplets") if isinstance(answer, dict) else None
        if not isinstance(triplets, list) or not all(
                isinstance(t, dict) and len(t) == 5 and all(isinstance(t.get(f), str) for f in FIELDS)
                for t in triplets):
            return []
        return [t for t in triplets[:10] if t["subject"] and t["object"]]

    async def extract(batch):
        gate = asyncio.Semaphore(WORKERS)
        async with httpx.AsyncClient(base_url=server.url, headers={"Authorization": "Bearer k"},
                                     limits=httpx.Limits(max_connections=WORKERS)) as client:
            async def one(text):
                body = json.loads(json.dumps(template))
                body["messages"][1]["content"] = text
                async with gate:
                    response = await client.post("/v1/chat/completions", json=body)
                response.raise_for_status()
                return checked(json.loads(response.json()["choices"][0]["message"]["content"]))
            return await asyncio.gather(*(one(e["text"]) for e in batch))

    def run(batch):
        store = SimplePropertyGraphStore()
        answers = asyncio.run(extract(batch))
        chunks, entities, relations = [], {}, {}
        for element, triplets in zip(batch, answers):
            chunk = ChunkNode(text=element["text"], id_=f"x:{uuid.uuid4()}",
                              properties={"index_name": "x", "file_id": "report"})
            chunks.append(chunk)
            for t in triplets:
                subject = EntityNode(name=t["subject"], label=t["subject_type"], properties={"index_name": "x"})
                object_ = EntityNode(name=t["object"], label=t["object_type"], properties={"index_name": "x"})
                for entity in (subject, object_):
                    entities[entity.id] = entity
                    relations[(chunk.id, "MENTIONS", entity.id)] = Relation(
                        label="MENTIONS", source_id=chunk.id, target_id=entity.id, properties={"index_name": "x"})
                relations[(subject.id, t["relation"], object_.id)] = Relation(
                    label=t["relation"], source_id=subject.id, target_id=object_.id,
                    properties={"index_name": "x"})
        store.upsert_nodes(chunks + list(entities.values()))
        store.upsert_relations(list(relations.values()))
        return store
    return run


def main():
    server = _native._testing.ScriptedLMServer()
    server.set_default(200, server.completion(json.dumps(ANSWER)), DELAY, False)
    model = {"model_id": "openai/test", "credentials": {"api_key": "k", "base_url": server.url + "/v1"},
             "config": {"retry_config": {"max_retries": 0}}}
    batch = elements(CHUNKS, "report")
    peer = peer_fn(server, recorded_request(server, model, batch))

    graph, store = ours(model, batch), peer(batch)
    entities = {(t[f"{side}_type"], t[side]) for t in ANSWER["triplets"] for side in ("subject", "object")}
    assert graph.node_count() == len(store.graph.nodes) == CHUNKS + len(entities), "the stored graphs differ"
    assert graph.edge_count() == len(store.graph.relations), "the stored graphs differ"
    assert {(r.label, r.source_id, r.target_id) for r in store.graph.relations.values() if r.label != "MENTIONS"} \
        == {(t["relation"], t["subject"], t["object"]) for t in ANSWER["triplets"]}

    paired(f"extract {CHUNKS} chunks, server delay {DELAY * 1000:.0f} ms", lambda: ours(model, batch),
           lambda: peer(batch), f"1 process, {WORKERS} request threads",
           f"httpx, asyncio with {WORKERS} requests at a time, llama-index-core in-memory store, 1 process")
    server.stop()


if __name__ == "__main__":
    main()
