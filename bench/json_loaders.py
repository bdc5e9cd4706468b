#!/usr/bin/python3
"""The JSON loaders: ours against Python's json, orjson and pandas.

Loads a 50 MB KelvoCrawl crawl payload (100,000 records of 20 fields) with
KelvoCrawlJSONLoader and a 50 MB saved element file (chunker output, moved
to a new file id) with JSONElementsLoader, from Python, against the same
work written as a user would write it: the file read by Python's json (or
orjson 3.10.15, or for the crawl payload pandas 1.5.3's json_normalize) and
the same row loop in Python; then the element file loaded as it is (no new
file id) against json.load alone, on it and on --elements FILE when given
(a real saved element list, such as the road's chunks of a manual written
by save_to_json). Every answer is checked to equal ours first.

- one core: ours (one thread) against each peer in this process, both
  pinned to one core;
- all cores: 50 payload files (5 MB each, so that 50 results fit in
  memory) loaded by 50 caller threads of this process against the json
  loop in one worker process per core.

    PYTHONPATH=build/python /usr/bin/python3 bench/json_loaders.py [--elements FILE]
"""
import argparse
import concurrent.futures
import json
import os
import random
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

orjson = require("orjson", "3.10.15")
pd = require("pandas", "1.5.3")
from vorn_tessary.loader.json import JSONElementsLoader, KelvoCrawlJSONLoader  # noqa: E402

WORDS = ("alpha beta gamma delta price stock region north south caf\u00e9 \u65e5\u672c "
         "market share product service total").split()
LOADED = "2026-01-01 00:00:00"  # the load time, set equal on both sides before comparing


# ---- inputs ---------------------------------------------------------------

def crawl_payload(records, seed=7):
    """Records of 20 fields, every field present with one type per field
    (so that pandas keeps the values as they are), nulls only in text
    fields."""
    rng = random.Random(seed)
    data = []
    for i in range(records):
        row = {"source_url": f"https://shop.test/item/{i}"}
        for f in range(5):
            row[f"text_{f}"] = None if rng.random() < 0.1 else " ".join(rng.choice(WORDS) for _ in range(3))
        for f in range(4):
            row[f"count_{f}"] = rng.randint(-10 ** 6, 10 ** 9)
        for f in range(4):
            row[f"price_{f}"] = round(rng.random() * 10 ** rng.randint(-5, 17), 3)
        for f in range(3):
            row[f"flag_{f}"] = rng.random() < 0.5
        row["tags"] = [rng.choice(WORDS) for _ in range(rng.randint(0, 3))]
        row["spec"] = {"w": rng.randint(1, 99), "ok": rng.random() < 0.5, "note": None}
        data.append(row)
    return {"metadata": {"page": 1}, "data": data}


def element_file(elements, seed=7):
    rng = random.Random(seed)
    base = "A1-StructuredElementChunker-1000-100-4000-0-markdown-False"
    out = []
    for i in range(1, elements + 1):
        text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(40, 80)))
        out.append({"text": text, "structure": "paragraph", "metadata": {
            "source": "report.pdf", "source_type": "pdf", "loaded_datetime": LOADED,
            "page_number": i // 20 + 1, "coordinates": [50.5, 550.25, 40.0, 60.0],
            "file_id": "A1", "chunk_id": f"{base}-{i}",
            "previous_chunk": f"{base}-{i - 1}" if i > 1 else None,
            "next_chunk": f"{base}-{i + 1}" if i < elements else None,
            "parent_chunk": None, "children_chunk": None, "order": i,
            "original_file_metadata": {"title": "Report", "pages": 300}}})
    return out


# ---- the peers' loops -----------------------------------------------------

def normalize(value):
    if value is None:
        return ""
    if isinstance(value, str):
        return value
    if isinstance(value, (list, dict)):
        return json.dumps(value, ensure_ascii=False)
    return str(value)


def crawl_elements(rows, source):
    columns, seen = [], set()
    for row in rows:
        for name in row:
            if name not in seen:
                seen.add(name)
                columns.append(name)
    out = []
    for row in rows:
        values = [normalize(row.get(c)) for c in columns]
        out.append({"text": "\n".join(f"{c}: {v}" for c, v in zip(columns, values)), "structure": "table",
                    "metadata": {"source": source, "source_type": "kelvo_crawl", "loaded_datetime": LOADED,
                                 "source_url": row.get("source_url"), "raw_table": [columns, values]}})
    return out


def crawl_with(parse):
    def load(path):
        with open(path, "rb") as f:
            payload = parse(f.read())
        rows = [r for r in payload.get("data", []) if isinstance(r, dict)]
        return crawl_elements(rows, os.path.basename(path))
    return load


def crawl_pandas(path):
    with open(path, encoding="utf-8") as f:
        payload = json.load(f)
    df = pd.json_normalize([r for r in payload["data"] if isinstance(r, dict)], max_level=0)
    columns = list(df.columns)
    source = os.path.basename(path)
    out = []
    for row in df.itertuples(index=False, name=None):
        values = [normalize(v) for v in row]
        out.append({"text": "\n".join(f"{c}: {v}" for c, v in zip(columns, values)), "structure": "table",
                    "metadata": {"source": source, "source_type": "kelvo_crawl", "loaded_datetime": LOADED,
                                 "source_url": row[columns.index("source_url")], "raw_table": [columns, values]}})
    return out


LINKS = ("chunk_id", "next_chunk", "previous_chunk", "parent_chunk", "children_chunk")
REQUIRED = ("source", "source_type", "loaded_datetime")


def elements_with(parse):
    def load(path, new_id):
        with open(path, "rb") as f:
            items = parse(f.read())
        out = []
        for e in items:
            md = e["metadata"]
            meta = {k: md[k] for k in REQUIRED}
            meta.update((k, v) for k, v in md.items() if k not in meta)
            old = meta.get("file_id")
            meta["file_id"] = new_id
            if old:
                for key in LINKS:
                    v = meta.get(key)
                    if v and (v == old or v.startswith(old + "-")):
                        meta[key] = new_id + v[len(old):]
            out.append({"text": e["text"], "structure": e.get("structure", "uncategorized"), "metadata": meta})
        return out
    return load


# ---- runs -----------------------------------------------------------------

def ours_crawl(path):
    out = KelvoCrawlJSONLoader().load(path)
    for e in out:
        e["metadata"]["loaded_datetime"] = LOADED
    return out


def count_ours(path):
    return len(KelvoCrawlJSONLoader().load(path))


def count_peer(path):
    return len(crawl_with(json.loads)(path))


def json_load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--elements", help="a saved element list to load as it is, besides the generated one")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="vt_bench_json_")
    crawl = os.path.join(tmp, "crawl.json")
    with open(crawl, "w", encoding="utf-8") as f:
        json.dump(crawl_payload(100_000), f, ensure_ascii=False)
    elements = os.path.join(tmp, "elements.json")
    with open(elements, "w", encoding="utf-8") as f:
        json.dump(element_file(37_500), f, indent=4)
    print(f"crawl payload {os.path.getsize(crawl) / 1e6:.0f} MB, element file {os.path.getsize(elements) / 1e6:.0f} MB")

    want = ours_crawl(crawl)
    peers = {"json loop": crawl_with(json.loads), "orjson loop": crawl_with(orjson.loads),
             "pandas json_normalize": crawl_pandas}
    for name, peer in peers.items():
        assert peer(crawl) == want, f"{name} differs from ours on the crawl payload"
    ours_el = lambda: JSONElementsLoader().load(elements, file_id="B7")  # noqa: E731
    el_peers = {"json loop": elements_with(json.loads), "orjson loop": elements_with(orjson.loads)}
    for name, peer in el_peers.items():
        assert peer(elements, "B7") == ours_el(), f"{name} differs from ours on the element file"
    del want

    print("one core (ours: 1 thread; peer: the same process):")
    with one_core():
        for name, peer in peers.items():
            ratios = paired_ratios(lambda: KelvoCrawlJSONLoader().load(crawl), lambda: peer(crawl), rounds=5)
            print(report(f"crawl payload vs {name}", ratios))
        for name, peer in el_peers.items():
            ratios = paired_ratios(ours_el, lambda: peer(elements, "B7"), rounds=5)
            print(report(f"element file vs {name}", ratios))
        for path in [elements] + ([args.elements] if args.elements else []):
            assert JSONElementsLoader().load(path) == json_load(path), f"{path}: ours differs from json.load"
            ratios = paired_ratios(lambda: JSONElementsLoader().load(path), lambda: json_load(path), rounds=5)
            print(report(f"{os.path.basename(path)} ({os.path.getsize(path) / 1e6:.0f} MB) as it is vs "
                         "json.load", ratios))

    files = []
    payload = crawl_payload(10_000, seed=11)
    for i in range(50):
        path = os.path.join(tmp, f"part_{i}.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(payload, f, ensure_ascii=False)
        files.append(path)
    cores = len(os.sched_getaffinity(0))
    with concurrent.futures.ThreadPoolExecutor(50) as threads, \
            concurrent.futures.ProcessPoolExecutor(cores) as processes:
        assert list(threads.map(count_ours, files)) == list(processes.map(count_peer, files))
        ratios = paired_ratios(lambda: list(threads.map(count_ours, files)),
                               lambda: list(processes.map(count_peer, files)), rounds=5)
    print(f"all cores: 50 files of {os.path.getsize(files[0]) / 1e6:.0f} MB")
    print(report(f"ours 50 caller threads vs json loop in {cores} processes", ratios))
    for p in files + [crawl, elements]:
        os.remove(p)
    os.rmdir(tmp)


if __name__ == "__main__":
    main()
