#!/usr/bin/python3
"""Our tokeniser against `tokenizers` over real text: every page of Debian's
PDF manuals (bench/peers.py fetches them once with `apt-get download`) whole
and untruncated (long inputs), the same pages cut at the model's length, and
with --cjk Debian Edu's Japanese and Chinese manuals (each HTML file whole,
and each PDF page). Prints how many texts and ids agree and the first texts
that differ. With --goldens it writes manual_digests.json beside it: for the
first pages of each manual (and the Chinese and Japanese ones), the SHA-256
of the ids `tokenizers` gives, which python/tests/test_local_em_invoker.py
checks ours against.

    PYTHONPATH=build/python /usr/bin/python3 testdata/embedding/compare_tokens.py [--cjk]
        [--model Xenova/all-MiniLM-L6-v2] [--limit N]
    /usr/bin/python3 testdata/embedding/compare_tokens.py --goldens
"""
import argparse
import hashlib
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "bench"))
from peers import manual_tree, require  # noqa: E402

# The Japanese and Chinese manuals of Debian Edu, as HTML.
CJK_DOCS = ("debian-edu-doc-ja", "debian-edu-doc-zh-cn")

UNLIMITED = 1 << 30


# The pages of each PDF the goldens cover.
GOLDEN_PAGES = 40


def files_of(tree, suffixes):
    """The files of `tree` with one of `suffixes`, relative to it, in order."""
    return [os.path.relpath(os.path.join(d, f), tree) for d, _, files in sorted(os.walk(tree))
            for f in sorted(files) if f.endswith(suffixes)]


def pdf_pages(tree, names, per_file=None):
    import fitz
    for name in names:
        with fitz.open(os.path.join(tree, name)) as doc:
            for i, page in enumerate(doc):
                if per_file is not None and i >= per_file:
                    break
                yield page.get_text()


def markup_texts(tree, names):
    for name in names:
        with open(os.path.join(tree, name), "rb") as fh:
            raw = fh.read().decode("utf-8", "replace")
        yield re.sub(r"<[^>]*>", " ", raw)


def manual_texts(cjk, per_file=None, names=None):
    """(texts, files) of the manuals (the Chinese and Japanese ones with
    `cjk`): of the files `names` (relative to the manuals' folder), else of
    all of them."""
    tree = manual_tree(CJK_DOCS) if cjk else manual_tree()
    if names is None:
        names = (files_of(tree, (".html", ".htm", ".txt", ".tex")) if cjk else []) + files_of(tree, (".pdf",))
    markup = [n for n in names if not n.endswith(".pdf")]
    pdfs = [n for n in names if n.endswith(".pdf")]
    return list(markup_texts(tree, markup)) + list(pdf_pages(tree, pdfs, per_file)), markup + pdfs


def digest(ids_lists):
    h = hashlib.sha256()
    for ids in ids_lists:
        h.update(json.dumps(list(ids)).encode() + b"\n")
    return h.hexdigest()


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", default="Xenova/all-MiniLM-L6-v2")
    ap.add_argument("--cjk", action="store_true")
    ap.add_argument("--limit", type=int, default=0)
    ap.add_argument("--goldens", action="store_true")
    args = ap.parse_args(argv)
    hub = require("huggingface_hub")
    tokenizers = require("tokenizers")

    path = hub.hf_hub_download(args.model, "tokenizer.json")
    peer = tokenizers.Tokenizer.from_file(path).compile()
    if args.goldens:
        sets = {}
        for name, cjk in (("manuals", False), ("cjk", True)):
            texts, names = manual_texts(cjk, GOLDEN_PAGES)
            ids = [e.ids for e in peer.encode_batch(texts, padding=None, truncation=None)]
            sets[name] = {"files": names, "texts": len(texts), "ids": sum(map(len, ids)), "sha256": digest(ids)}
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "manual_digests.json"), "w") as f:
            json.dump({"repo": args.model, "pages_per_file": GOLDEN_PAGES, "sets": sets}, f, indent=1)
            f.write("\n")
        return 0
    from vorn_tessary._native import _testing
    texts, _ = manual_texts(args.cjk)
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
