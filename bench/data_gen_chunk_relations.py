#!/usr/bin/python3
"""Chunk relation metadata: ours against plain Python.

Gives 100,000 loaded elements (ten metadata keys each, a list among them)
their chunk relations with ChunkRelationMetadataDataGenerator. The peer is
the same generator written in plain Python, as a user would write it
without the element records: a new dict per element, its metadata a new
dict (required fields first, the caller's values shared, as ours shares
them) with the seven keys set. The outputs are checked equal first;
then both sides alternate round by round and the paired ratios are printed
(min, median, max): on one core (this process pinned), then the lists
spread over every core: threads for ours (the generator's work is GIL-bound
at the boundary, so threads gain little), processes for the peer.

    PYTHONPATH=build/python /usr/bin/python3 bench/data_gen_chunk_relations.py
"""
import concurrent.futures
import os

from paired import one_core, paired_ratios, report
from vorn_tessary.data_generator import ChunkRelationMetadataDataGenerator

ELEMENTS = 100_000
FIELDS = ("source", "source_type", "loaded_datetime")


def elements(n=ELEMENTS):
    out = []
    for i in range(n):
        out.append({"text": f"Paragraph {i} of the report, with some words in it.", "structure": "paragraph",
                    "metadata": {"source": "report.pdf", "source_type": "pdf",
                                 "loaded_datetime": "2026-01-01 00:00:00", "page_number": i // 20 + 1,
                                 "coordinates": [10.0, 20.0 + i % 20, 300.0, 40.0],
                                 "font": "Helvetica", "font_size": 10.5, "is_bold": False,
                                 "section": "Results", "language": "en"}})
    return out


# --- the peer -------------------------------------------------------------

RELATIONS = ("file_id", "chunk_id", "previous_chunk", "next_chunk", "parent_chunk", "children_chunk")


def peer(given, file_id=None):
    if not given:
        return given
    first = given[0]["metadata"]
    if all(k in first for k in RELATIONS):
        return given
    if not file_id:
        file_id = first.get("file_id")
    base = f"{file_id}-ChunkRelationMetadataDataGenerator"
    n = len(given)
    out = []
    for i, e in enumerate(given):
        md = e["metadata"]
        new = {k: md[k] for k in FIELDS}
        for k, v in md.items():
            if k not in new:
                new[k] = v
        p = i + 1
        new["file_id"] = file_id
        new["chunk_id"] = f"{base}-{p}"
        new["previous_chunk"] = f"{base}-{i}" if i > 0 else None
        new["next_chunk"] = f"{base}-{p + 1}" if i < n - 1 else None
        new["parent_chunk"] = None
        new["children_chunk"] = None
        new["order"] = float(p)
        out.append({"text": e["text"], "structure": e.get("structure", "uncategorized"), "metadata": new})
    return out


def main():
    given = elements()
    generator = ChunkRelationMetadataDataGenerator()
    ours = lambda: generator.generate(given, file_id="report")  # noqa: E731
    theirs = lambda: peer(given, "report")  # noqa: E731
    assert ours() == theirs(), "answers differ"
    print(f"chunk relations over {ELEMENTS:,} elements, ours (1 thread) vs plain Python (1 process):")
    with one_core():
        print(report("one core", paired_ratios(ours, theirs, rounds=7)))

    workers = len(os.sched_getaffinity(0))
    lists = [elements(ELEMENTS // workers) for _ in range(workers)]
    with concurrent.futures.ThreadPoolExecutor(workers) as threads, \
            concurrent.futures.ProcessPoolExecutor(workers) as processes:
        list(processes.map(abs, range(workers)))  # the processes started before timing
        ours_all = lambda: list(threads.map(lambda l: generator.generate(l, file_id="report"), lists))  # noqa: E731
        theirs_all = lambda: list(processes.map(peer, lists, ["report"] * workers))  # noqa: E731
        print(report(f"all cores, {workers} threads (ours) vs {workers} processes (peer; lists pickled both ways)",
                     paired_ratios(ours_all, theirs_all, rounds=5)))


if __name__ == "__main__":
    main()
