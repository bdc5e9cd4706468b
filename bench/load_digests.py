#!/usr/bin/python3
"""One SHA-256 per PDF of what the road's loader (PipelineLoader with
MuPDFLoader) answers, so two builds can be compared over the same files:
every element's text, structure and metadata in their order, with the load
time taken out and each media id replaced by its rank in the file (ids are
fresh random UUIDs on every load). The last line digests the digests.

    PYTHONPATH=build/python /usr/bin/python3 bench/load_digests.py [--no-fallback] a.pdf ... | folder
"""
import argparse
import hashlib
import json
import os
import re
import sys

MEDIA_ID = re.compile(r"image_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def digest(elements):
    ids = {}

    def rank(m):
        return f"image_{ids.setdefault(m.group(0), len(ids))}"

    h = hashlib.sha256()
    for e in elements:
        metadata = {k: v for k, v in e["metadata"].items() if k != "loaded_datetime"}
        text = json.dumps([e["text"], e["structure"], metadata], ensure_ascii=False)
        h.update(MEDIA_ID.sub(rank, text).encode("utf-8", "surrogatepass"))
        h.update(b"\n")
    return h.hexdigest()


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("paths", nargs="+")
    ap.add_argument("--no-fallback", action="store_true", help="MuPDFLoader(fallback_to_image=False)")
    a = ap.parse_args(argv)
    from vorn_tessary.loader import PipelineLoader
    from vorn_tessary.loader.pdf import MuPDFLoader
    paths = []
    for p in a.paths:
        if os.path.isdir(p):
            paths += sorted(os.path.join(p, f) for f in os.listdir(p) if f.lower().endswith(".pdf"))
        else:
            paths.append(p)
    loader = PipelineLoader()
    loader.add_loader(MuPDFLoader(fallback_to_image=not a.no_fallback))
    whole = hashlib.sha256()
    for p in paths:
        elements = loader.load(p)
        d = digest(elements)
        whole.update(d.encode())
        print(f"{d}  {len(elements):6d} elements  {os.path.basename(p)}")
    print(f"{whole.hexdigest()}  all {len(paths)} files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
