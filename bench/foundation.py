#!/usr/bin/python3
"""Element conversions and JSON element files: ours against Python.

Converts 10,000 element dictionaries with 20 metadata keys to elements and
back, and writes and reads a ~50 MB JSON element file. The Python peers are
pydantic models (python3-pydantic) for the records, when installed, and
Python's json module for the files.

    PYTHONPATH=build/python /usr/bin/python3 bench/foundation.py
"""
import json
import os
import tempfile
import time

from vorn_tessary.model import Element
from vorn_tessary.utils import file_utils

try:
    from pydantic import BaseModel, Extra

    class PeerMetadata(BaseModel):
        source: str
        source_type: str
        loaded_datetime: str

        class Config:
            extra = Extra.allow

    class PeerElement(BaseModel):
        text: str
        structure: str = "uncategorized"
        metadata: PeerMetadata

    def peer_round_trip(rows):
        elements = [PeerElement(text=r["text"], structure=r.get("structure", "uncategorized"),
                                metadata=PeerMetadata(**r["metadata"])) for r in rows]
        return [{"text": e.text, "structure": e.structure, "metadata": e.metadata.dict()}
                for e in elements]

    PEER = "pydantic"
except ImportError:  # plain Python records
    def peer_round_trip(rows):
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

    PEER = "plain Python"


def best(fn, repeat=5):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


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


def main():
    rows = make_rows(10_000)

    def ours():
        return Element.to_list_dict(Element.from_list_dict(rows))

    assert ours() == peer_round_trip(rows)
    t_ours, t_peer = best(ours), best(lambda: peer_round_trip(rows))
    print(f"elements round trip (10,000 x 20 keys) vs {PEER}: x{t_peer / t_ours:.1f} "
          f"({len(rows) / t_ours:,.0f} elements/s ours, {len(rows) / t_peer:,.0f} peer)")

    big = make_rows(45_000)
    with tempfile.TemporaryDirectory() as tmp:
        ours_path = os.path.join(tmp, "ours.json")
        peer_path = os.path.join(tmp, "peer.json")

        def peer_write():
            with open(peer_path, "w", encoding="utf-8") as f:
                f.write(json.dumps(big, indent=4))

        w_ours = best(lambda: file_utils.save_to_json(big, tmp, "ours"), 3)
        w_peer = best(peer_write, 3)
        size_mb = os.path.getsize(ours_path) / 1e6
        assert open(ours_path, "rb").read() == open(peer_path, "rb").read()

        def peer_read():
            with open(peer_path, encoding="utf-8") as f:
                return json.load(f)

        r_ours = best(lambda: file_utils.read_json_file(ours_path), 3)
        r_peer = best(peer_read, 3)
        assert file_utils.read_json_file(ours_path) == peer_read()
        print(f"write {size_mb:.0f} MB JSON element file vs json.dumps(indent=4): x{w_peer / w_ours:.1f} "
              f"({size_mb / w_ours:.0f} MB/s ours)")
        print(f"read {size_mb:.0f} MB JSON element file vs json.load: x{r_peer / r_ours:.1f} "
              f"({size_mb / r_ours:.0f} MB/s ours)")


if __name__ == "__main__":
    main()
