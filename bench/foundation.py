#!/usr/bin/python3
"""Element conversions and JSON element files: ours against Python.

Converts 10,000 element dictionaries with 20 metadata keys to elements and
back, and writes and reads a ~60 MB JSON element file. The peers are what a
user would otherwise pick: pydantic 2 models and plain Python for the
records, json.dumps/json.load and orjson for the files. Everything runs on
one thread of one process pinned to one CPU, ours and the peer alike,
alternating round by round (bench/paired.py: paired ratios, min / median /
max); a missing peer fails.

    PYTHONPATH=build/python /usr/bin/python3 bench/foundation.py
"""
import json
import os
import tempfile

from paired import one_core, paired_ratios, report
from peers import require
from vorn_tessary.model import Element
from vorn_tessary.utils import file_utils

ONE = "1 thread, 1 process"


def plain_round_trip(rows):
    out = []
    for r in rows:
        md = r["metadata"]
        for key in ("source", "source_type", "loaded_datetime"):
            if not isinstance(md.get(key), str):
                raise ValueError(key)
        ordered = {"source": md["source"], "source_type": md["source_type"],
                   "loaded_datetime": md["loaded_datetime"]}
        ordered.update(md)
        out.append({"text": r["text"], "structure": r.get("structure", "uncategorized"),
                    "metadata": ordered})
    return out


def pydantic_round_trip_fn():
    pydantic = require("pydantic", "2.")

    class PeerMetadata(pydantic.BaseModel):
        model_config = pydantic.ConfigDict(extra="allow")
        source: str
        source_type: str
        loaded_datetime: str

    class PeerElement(pydantic.BaseModel):
        text: str
        structure: str = "uncategorized"
        metadata: PeerMetadata

    def round_trip(rows):
        elements = [PeerElement.model_validate(r) for r in rows]
        return [e.model_dump() for e in elements]

    return round_trip


def make_rows(n, keys=20):
    rows = []
    for i in range(n):
        md = {"source": f"doc{i % 7}.pdf", "source_type": "pdf",
              "loaded_datetime": "2026-01-01 00:00:00"}
        for k in range(keys - 3):
            md[f"key_{k}"] = (i * k if k % 3 == 0 else
                              f"value {k} \u00e9 {i}" if k % 3 == 1 else [k, i / 3.0, None])
        rows.append({"text": f"Paragraph {i} with some caf\u00e9 text. " * 4,
                     "structure": "paragraph", "metadata": md})
    return rows


def line(what, peer, ours_fn, peer_fn, rounds=5):
    print(report(f"{what}: ours ({ONE}) vs {peer} ({ONE})", paired_ratios(ours_fn, peer_fn, rounds)))


def main():
    with one_core():
        run()


def run():
    orjson = require("orjson")
    pydantic_round_trip = pydantic_round_trip_fn()
    rows = make_rows(10_000)

    def ours():
        return Element.to_list_dict(Element.from_list_dict(rows))

    assert ours() == plain_round_trip(rows) == pydantic_round_trip(rows)
    for name, peer in (("plain Python", plain_round_trip), ("pydantic 2", pydantic_round_trip)):
        line("elements round trip (10,000 x 20 keys)", name, ours, lambda: peer(rows))

    big = make_rows(45_000)
    with tempfile.TemporaryDirectory() as tmp:
        ours_path = os.path.join(tmp, "ours.json")
        peer_path = os.path.join(tmp, "peer.json")

        def peer_write():
            with open(peer_path, "w", encoding="utf-8") as f:
                f.write(json.dumps(big, indent=4))

        file_utils.save_to_json(big, tmp, "ours")
        peer_write()
        size_mb = os.path.getsize(ours_path) / 1e6
        assert open(ours_path, "rb").read() == open(peer_path, "rb").read()
        line(f"write {size_mb:.0f} MB JSON element file", "json.dumps(indent=4)",
             lambda: file_utils.save_to_json(big, tmp, "ours"), peer_write, 3)

        def json_read():
            with open(peer_path, encoding="utf-8") as f:
                return json.load(f)

        def orjson_read():
            with open(peer_path, "rb") as f:
                return orjson.loads(f.read())

        assert file_utils.read_json_file(ours_path) == json_read() == orjson_read()
        for name, peer in (("json.load", json_read), ("orjson.loads", orjson_read)):
            line(f"read {size_mb:.0f} MB JSON element file", name,
                 lambda: file_utils.read_json_file(ours_path), peer, 3)


if __name__ == "__main__":
    main()
