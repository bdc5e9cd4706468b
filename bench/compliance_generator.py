#!/usr/bin/python3
"""Compliance extraction: ours against a plain asyncio + httpx client.

Runs IDRegulationComplianceDataGenerator over the article chunks of the
corpus's regulations (chunked by IDRegulationChunker, repeated to CHUNKS
chunks) against the scripted chat-completions server on loopback, which
answers every request after a fixed delay, at most 1, 8 and 64 requests in
flight. There is no Python library that does this job, so the
peer is what a user would otherwise write: the same two calls per chunk with
httpx's asynchronous client under an asyncio semaphore, the same prompts
(str.format), request bodies and reply checks (json.loads, then the fields).
Both results are checked to be equal before anything is timed. Reported:
chunks per second, and the overhead per call, i.e. the time a call holds its
place beyond the server's delay (elapsed x concurrency / calls - delay).

    PYTHONPATH=build/python /usr/bin/python3 bench/compliance_generator.py
"""
import asyncio
import json
import pathlib
import sys
import time

from peers import require
from vorn_tessary._native import _testing
from vorn_tessary.chunker.id_regulation import IDRegulationChunker
from vorn_tessary.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator
from vorn_tessary.data_generator.regulation.compliance import prompts
from vorn_tessary.data_generator.regulation.compliance.models import (ConceptExtractionOutput,
                                                                      ObligationExtractionOutput)
from vorn_tessary.utils.id_regulation.errors import register_failure_sink

CORPUS = pathlib.Path(__file__).resolve().parents[1] / "testdata" / "regulation"
sys.path.insert(0, str(CORPUS))
import stamp  # noqa: E402

NAMES = ("pp_21_2024_arsip_digital", "permen_7_2025_perubahan_klasifikasi_arsip",
         "uu_9_2024_penyederhanaan_arsip")
CHUNKS = 256
DELAY = 0.010
CONCURRENCY = (1, 8, 64)
CONCEPTS = {"concepts": [{"name": "Arsip Digital", "type": "concept", "description": "arsip elektronik"}],
            "concept_relationships": [{"source": "Lembaga", "predicate": "WAJIB_MELAKUKAN",
                                       "target": "Arsip Digital"}]}
OBLIGATIONS = {"obligations": [{"obligation_name": "Kewajiban Pengelolaan Arsip", "subject": "Lembaga",
                                "action": "mengelola", "object": "arsip digital", "modality": "obligation",
                                "domain_labels": ["tata_kelola"]}]}


def chunks():
    chunker = IDRegulationChunker()
    articles = []
    for name in NAMES:
        for c in chunker.chunk(stamp.stamped_document(name), file_id=name):
            if c["metadata"].get("section_type") not in ("front_matter", "closing") and \
                    len(c["text"].strip()) >= 50:
                articles.append(c)
    return [articles[i % len(articles)] for i in range(CHUNKS)]


# --- the peer -------------------------------------------------------------

def peer_fn(httpx, base_url, concurrency):
    concept_schema = {"name": "ConceptExtractionOutput", "schema": ConceptExtractionOutput.model_json_schema(),
                      "strict": True}
    obligation_schema = {"name": "ObligationExtractionOutput",
                         "schema": ObligationExtractionOutput.model_json_schema(), "strict": True}
    concept_system = prompts.DEFAULT_CONCEPT_SYSTEM_PROMPT.format()
    obligation_system = prompts.DEFAULT_OBLIGATION_SYSTEM_PROMPT.format()
    modalities = {"OBLIGATION", "PROHIBITION", "REQUIREMENT", "PROCEDURE", "DEFINITION", "SANCTION"}

    def text(v):
        if not isinstance(v, str):
            raise ValueError("not text")
        return v.strip()

    def concept_reply(reply):
        return {"concepts": [{"name": text(c["name"]), "type": text(c.get("type", "")),
                              "description": text(c.get("description", ""))} for c in reply.get("concepts", [])],
                "concept_relationships": [{k: text(r[k]) for k in ("source", "predicate", "target")}
                                          for r in reply.get("concept_relationships", [])]}

    fields = ("obligation_name", "obligation_text", "subject", "action", "object", "condition", "constraint",
              "authority", "domain_labels", "modality", "sanction", "source_text")

    def obligation_reply(reply):
        out = []
        for o in reply.get("obligations", []):
            item = {k: ([text(x) for x in o.get(k, [])] if k == "domain_labels" else text(o.get(k, "")))
                    for k in fields}
            item["modality"] = item["modality"].upper()
            if item["modality"] in modalities:
                out.append(item)
        return {"obligations": out}

    async def call(client, semaphore, system, user, schema):
        async with semaphore:
            body = {"model": "gpt-bench", "messages": [{"role": "system", "content": system},
                                                       {"role": "user", "content": user}],
                    "response_format": {"type": "json_schema", "json_schema": schema}}
            r = await client.post(base_url + "/chat/completions", json=body,
                                  headers={"Authorization": "Bearer sk-bench"})
            r.raise_for_status()
            return json.loads(r.json()["choices"][0]["message"]["content"])

    async def one(client, semaphore, c):
        meta = c["metadata"]
        payload = json.dumps({"regulation_id": meta.get("regulation_id") or "",
                              "article_number": "" if meta.get("article") is None else str(meta["article"]),
                              "article_text": c["text"]}, ensure_ascii=False)
        concepts, obligations = await asyncio.gather(
            call(client, semaphore, concept_system,
                 prompts.DEFAULT_CONCEPT_USER_PROMPT.format(article_text=c["text"]), concept_schema),
            call(client, semaphore, obligation_system,
                 prompts.DEFAULT_OBLIGATION_USER_PROMPT.format(payload=payload), obligation_schema))
        return {**concept_reply(concepts), **obligation_reply(obligations)}

    async def run(items):
        semaphore = asyncio.Semaphore(concurrency)
        limits = httpx.Limits(max_connections=concurrency, max_keepalive_connections=concurrency)
        async with httpx.AsyncClient(limits=limits, timeout=60) as client:
            return await asyncio.gather(*(one(client, semaphore, c) for c in items))

    return lambda items: asyncio.run(run(items))


def ours_fn(base_url, concurrency):
    g = IDRegulationComplianceDataGenerator(
        "openai/gpt-bench", credentials={"api_key": "sk-bench", "base_url": base_url},
        retry_config={"max_retries": 0}, max_concurrent_requests=concurrency)
    return g.generate


def comparable(out):
    return [{k: c["metadata"]["extractions"][k] for k in ("concepts", "concept_relationships", "obligations")}
            if "metadata" in c else c for c in out]


def timed(fn, items, repeat):
    best = float("inf")
    result = None
    for _ in range(repeat):
        t = time.perf_counter()
        result = fn(items)
        best = min(best, time.perf_counter() - t)
    return best, result


def main():
    httpx = require("httpx")
    register_failure_sink(lambda record: None)
    items = chunks()
    calls = 2 * len(items)
    server = _testing.ScriptedLMServer()
    server.set_recording(False)
    server.add_rule("ConceptExtractionOutput", 200, server.completion(json.dumps(CONCEPTS)), DELAY)
    server.add_rule("ObligationExtractionOutput", 200, server.completion(json.dumps(OBLIGATIONS)), DELAY)
    base_url = server.url + "/v1"
    print(f"{len(items)} article chunks, {calls} calls, server delay {DELAY * 1000:.0f} ms "
          f"(server: one thread per connection, in this process)")
    try:
        for c in CONCURRENCY:
            ours, peer = ours_fn(base_url, c), peer_fn(httpx, base_url, c)
            want = peer(items[:8])
            assert comparable(ours(items[:8])) == want, "ours and the peer disagree"
            repeat = 1 if c == 1 else 3
            server.reset_counts()
            t_ours, _ = timed(ours, items, repeat)
            in_flight = server.max_in_flight
            t_peer, _ = timed(peer, items, repeat)
            for who, t, threads in (("ours", t_ours, "1 thread (caller's; libcurl multi)"),
                                    ("asyncio+httpx", t_peer, "1 thread (asyncio loop)")):
                overhead = t * c / calls - DELAY
                print(f"concurrency {c:>2}: {who:<13} [{threads}, 1 process] "
                      f"{len(items) / t:8.1f} chunks/s, overhead {overhead * 1000:6.2f} ms/call")
            print(f"concurrency {c:>2}: ours x{t_peer / t_ours:.2f} against asyncio+httpx; "
                  f"most requests in flight at the server: {in_flight}")
    finally:
        server.stop()


if __name__ == "__main__":
    main()
