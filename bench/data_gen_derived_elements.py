#!/usr/bin/python3
"""Language-model derived elements: ours against plain asyncio + httpx.

Runs LLMDerivedElementDataGenerator over a chain of 1,000 chunks against
the scripted chat-completions server on loopback, which answers every
request after a fixed delay, at most 1, 8 and 64 requests in flight. No
Python library does this job, so the peer is what a user would otherwise
write: one request per chunk with httpx's asynchronous client under an
asyncio semaphore (str.format prompts, the answer stripped), then the
derived elements built and spliced into the chain in plain Python. Both
results are checked equal before anything is timed; then the two sides
alternate round by round and the paired ratios are printed (min, median,
max), with this process pinned to one core (server included) and on all
cores, and the median overhead per request: the time a request holds its
place beyond the server's delay (elapsed x concurrency / requests - delay).

    PYTHONPATH=build/python /usr/bin/python3 bench/data_gen_derived_elements.py
"""
import asyncio
import contextlib
import math
import statistics
import time

from paired import one_core, paired_ratios, report
from peers import require
from vorn_tessary._native import _testing
from vorn_tessary.data_generator import LLMDerivedElementDataGenerator

CHUNKS = 1000
DELAY = 0.010
CONCURRENCY = (1, 8, 64)
SYSTEM = "Write one question this passage answers."
USER = "Passage:\n{text}"
ANSWER = "What does the passage say about archives?"


def chain(n=CHUNKS):
    out = []
    for i in range(1, n + 1):
        out.append({"text": f"Passage {i}: the archive keeps digital records for ten years.",
                    "structure": "paragraph",
                    "metadata": {"source": "a.pdf", "source_type": "pdf", "loaded_datetime": "2026-01-01 00:00:00",
                                 "page_number": i // 10 + 1, "chunk_id": f"doc-{i}", "order": float(i),
                                 "previous_chunk": f"doc-{i - 1}" if i > 1 else None,
                                 "next_chunk": f"doc-{i + 1}" if i < n else None}})
    return out


# --- the peer -------------------------------------------------------------

def peer_fn(httpx, base_url, concurrency):
    async def ask(client, semaphore, text):
        async with semaphore:
            body = {"model": "gpt-bench", "messages": [{"role": "system", "content": SYSTEM},
                                                       {"role": "user", "content": USER.format(text=text)}]}
            r = await client.post(base_url + "/chat/completions", json=body,
                                  headers={"Authorization": "Bearer sk-bench"})
            r.raise_for_status()
            return (r.json()["choices"][0]["message"]["content"] or "").strip() or None

    async def run(items):
        semaphore = asyncio.Semaphore(concurrency)
        limits = httpx.Limits(max_connections=concurrency, max_keepalive_connections=concurrency)
        async with httpx.AsyncClient(limits=limits, timeout=60) as client:
            return await asyncio.gather(*(ask(client, semaphore, e["text"]) for e in items))

    def splice(items, texts):
        out = []
        for i, (e, text) in enumerate(zip(items, texts)):
            md = e["metadata"]
            if not text:
                out.append(e)
                continue
            nxt = items[i + 1]["metadata"] if i + 1 < len(items) else None
            order = (float(md["order"]) + float(nxt["order"])) / 2 if nxt else math.floor(float(md["order"])) + 1.0
            suffix = str(int(order)) if order == int(order) else repr(order)
            new_id = md["chunk_id"].rsplit("-", 1)[0] + "-" + suffix
            derived = dict(md, chunk_id=new_id, previous_chunk=md["chunk_id"], next_chunk=md["next_chunk"],
                           order=order, derived_from_chunk=md["chunk_id"], derivation_kind="question")
            derived.pop("derived_chunks", None)
            out.append({"text": e["text"], "structure": e["structure"],
                        "metadata": dict(md, next_chunk=new_id, derived_chunks=[new_id])})
            out.append({"text": text, "structure": "uncategorized", "metadata": derived})
        for j, e in enumerate(out):
            if j and e["metadata"]["previous_chunk"] != out[j - 1]["metadata"]["chunk_id"]:
                out[j] = dict(e, metadata=dict(e["metadata"], previous_chunk=out[j - 1]["metadata"]["chunk_id"]))
        return out

    return lambda items: splice(items, asyncio.run(run(items)))


def ours_fn(base_url, concurrency):
    g = LLMDerivedElementDataGenerator(True, None, "question", SYSTEM, USER, "openai/gpt-bench",
                                       {"api_key": "sk-bench", "base_url": base_url},
                                       {"retry_config": {"max_retries": 0}}, concurrency)
    return g.generate


def recorded(fn, items, times):
    """fn(items), its elapsed time appended to `times`."""
    def run():
        t = time.perf_counter()
        fn(items)
        times.append(time.perf_counter() - t)
    return run


def main():
    httpx = require("httpx", "0.29")
    items = chain()
    server = _testing.ScriptedLMServer()
    server.set_recording(False)
    server.set_default(200, server.completion(" " + ANSWER + "\n"), DELAY)
    base_url = server.url + "/v1"
    print(f"{len(items)} chunks, one request each, server delay {DELAY * 1000:.0f} ms "
          f"(server: one thread per connection, in this process); ours: 1 thread (the caller's, libcurl "
          f"multi), asyncio+httpx: 1 thread (its event loop); 1 process each")
    try:
        for c in CONCURRENCY:
            ours, peer = ours_fn(base_url, c), peer_fn(httpx, base_url, c)
            small = chain(20)
            assert ours(small) == peer(small), "ours and the peer disagree"
            rounds = 3 if c == 1 else 5
            for label, pinned in (("one core", one_core), ("all cores", contextlib.nullcontext)):
                server.reset_counts()
                t_ours, t_peer = [], []
                with pinned():
                    ratios = paired_ratios(recorded(ours, items, t_ours), recorded(peer, items, t_peer), rounds)
                in_flight = server.max_in_flight
                overhead = {who: (statistics.median(t) * c / len(items) - DELAY) * 1000
                            for who, t in (("ours", t_ours), ("peer", t_peer))}
                print(report(f"concurrency {c:>2}, {label} (server included): ours vs asyncio+httpx", ratios))
                print(f"    median overhead per request: ours {overhead['ours']:.2f} ms, "
                      f"asyncio+httpx {overhead['peer']:.2f} ms; most requests in flight at the server: {in_flight}")
    finally:
        server.stop()


if __name__ == "__main__":
    main()
