#!/usr/bin/python3
"""Our tokeniser against `tokenizers` over real text: every page of Debian's
PDF manuals (bench/peers.py fetches them once with `apt-get download`) whole
and untruncated (long inputs), the same pages cut at the model's length, and
with --cjk the HTML and text files of the Chinese, Japanese and Korean
documentation packages. Prints how many texts and ids agree and the first
texts that differ.

    PYTHONPATH=build/python /usr/bin/python3 testdata/embedding/compare_tokens.py [--cjk]
        [--model Xenova/all-MiniLM-L6-v2] [--limit N]
"""
import argparse
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from peers import manual_tree, require  # noqa: E402

# The Japanese and Chinese manuals of Debian Edu, as HTML.
CJK_DOCS = ("debian-edu-doc-ja", "debian-edu-doc-zh-cn")

UNLIMITED = 1 << 30


def pdf_pages(tree):
    import fitz
    for d, _, files in sorted(os.walk(tree)):
        for f in sorted(files):
            if f.endswith(".pdf"):
                with fitz.open(os.path.join(d, f)) as doc:
                    for page in doc:
                        yield page.get_text()


def markup_texts(tree):
    for d, _, files in sorted(os.walk(tree)):
        for f in sorted(files):
            if f.endswith((".html", ".htm", ".txt", ".tex")):
                with open(os.path.join(d, f), "rb") as fh:
                    raw = fh.read().decode("utf-8", "replace")
                yield re.sub(r"<[^>]*>", " ", raw)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", default="Xenova/all-MiniLM-L6-v2")
    ap.add_argument("--cjk", action="store_true")
    ap.add_argument("--limit", type=int, default=0)
    args = ap.parse_args(argv)
    hub = require("huggingface_hub")
    tokenizers = require("tokenizers")
    from vorn_tessary._native import _testing

    path = hub.hf_hub_download(args.model, "tokenizer.json")
    peer = tokenizers.Tokenizer.from_file(path).compile()
    if args.cjk:
        tree = manual_tree(CJK_DOCS)
        texts = list(markup_texts(tree)) + list(pdf_pages(tree))
    else:
        texts = list(pdf_pages(manual_tree()))
    if args.limit:
        texts = texts[:args.limit]
    for label, ours_max, peer_options in (("whole", UNLIMITED, {"truncation": None}),
                                          ("cut at the model's length", 0, {})):
        theirs = [e.ids for e in peer.encode_batch(texts, padding=None, **peer_options)]
        mine = _testing.wordpiece_ids(path, texts, ours_max)
        bad = [i for i, (a, b) in enumerate(zip(mine, theirs)) if a != b]
        ids = sum(len(t) for t in theirs)
        print(f"{label}: {len(texts) - len(bad)} of {len(texts)} texts ({ids} ids) equal")
        for i in bad[:3]:
            a, b = mine[i], theirs[i]
            at = next((k for k in range(min(len(a), len(b))) if a[k] != b[k]), min(len(a), len(b)))
            print(f"  text {i} differs at id {at}: ours {a[at:at + 5]} theirs {b[at:at + 5]}: {texts[i][:80]!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
