"""Goldens of the local embedder, from the Python stack it must equal.

    py=$(scripts/test-venv); $py testdata/embedding/make_goldens.py

Fetches Xenova/all-MiniLM-L6-v2 from the hub with huggingface_hub (into the
standard cache, which our embedder reads too) and writes beside this file:
  token_ids.json    the ids `tokenizers` gives for a table of texts (scripts,
                    marks, controls, special tokens in text, long words and
                    inputs cut at the maximum length), and for each block of
                    4096 code points the SHA-256 of the ids of every code
                    point alone; the code points the normaliser removes, the
                    whitespace and the punctuation, as ranges
  vectors.json      the embeddings onnxruntime + tokenizers give (mean
                    pooling, L2 normalisation) for a few texts in one batch,
                    fp32 and int8, and fp32 cut at 256 tokens rather than
                    tokenizer.json's 128
"""
import hashlib
import json
import os
import sys

import numpy as np
import onnxruntime
from huggingface_hub import hf_hub_download
from tokenizers import Padding, Tokenizer, Truncation

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = "Xenova/all-MiniLM-L6-v2"

TEXTS = [
    "",
    "Hello, world!",
    "  leading and trailing spaces\t\n",
    "Unaffable naïve café RÉSUMÉ Straße İstanbul ΣΊΣΥΦΟΣ",
    "The quick brown fox jumps over the lazy dog. 1,234.56 $%&*()",
    "Σοφία και γνώση: η ελληνική γλώσσα",
    "Привет, как дела? Ёлка и ёж",
    "مرحبا بالعالم، كيف حالك؟",
    "שלום עולם, מה שלומך?",
    "नमस्ते दुनिया। यह हिंदी है",
    "สวัสดีชาวโลก ภาษาไทยไม่มีช่องว่าง",
    "日本語のテキストと漢字、ひらがな、カタカナ。",
    "中文文本：你好，世界！",
    "한국어 텍스트입니다. 안녕하세요",
    "emoji 😀🥰🫠 and symbols ™ © ® ½ ∑ ∞",
    "control\x00chars\x0bhere\x0c\x1c\x1d\x7f\u0085\u200b\u200d\ufeff\ufffd end",
    "combining e\u0301 a\u0308 o\u0302\u0323 \u1e9b\u0323 ﬁ ligature Å Ω",
    "[CLS] special [SEP] tokens [MASK] in [PAD] text [UNK] and [sep] lower",
    "x" * 150 + " short " + "ab" * 60,
    "supercalifragilisticexpialidocious antidisestablishmentarianism",
    "tab\tseparated\tvalues\nand\r\nnewlines\u2028line\u2029para\u3000ideographic",
    "url https://example.com/a/b?c=d&e=f#g and e-mail someone@example.org",
    " ".join(["word"] * 400),
    "Numbers 3.14159 2e10 0x1F 1_000_000 and dates 2024-01-02",
]

VECTOR_TEXTS = [
    "A local embedder runs the model on this machine.",
    "Vectors of the same model and text agree closely.",
    "",
    "日本語のテキスト",
    " ".join(["long"] * 300),
]


def fetch(name):
    return hf_hub_download(REPO, name)


def ranges(flags):
    out, start = [], None
    for cp, on in enumerate(flags + [False]):
        if on and start is None:
            start = cp
        elif not on and start is not None:
            out.append([start, cp - 1])
            start = None
    return out


def main():
    tok_path = fetch("tokenizer.json")
    tok = Tokenizer.from_file(tok_path).compile()
    cases = [{"text": t, "ids": e.ids} for t, e in zip(TEXTS, tok.encode_batch(TEXTS, padding=None))]

    cps = [c for c in range(0x110000) if not 0xD800 <= c < 0xE000]
    blocks = {}
    encs = tok.encode_batch([chr(c) for c in cps], padding=None)
    for c, e in zip(cps, encs):
        blocks.setdefault(c // 4096, hashlib.sha256())
        blocks[c // 4096].update(json.dumps(e.ids).encode() + b"\n")

    # The character classes, through a normaliser that neither lowercases
    # nor strips accents nor spaces ideographs: "a<c>b" is "ab" when the
    # normaliser removes c, two words a, b when c is whitespace, three
    # (a, c, b) when c is punctuation.
    raw = json.load(open(tok_path, encoding="utf-8"))
    raw["normalizer"].update(lowercase=False, strip_accents=False, handle_chinese_chars=False)
    plain = Tokenizer.from_str(json.dumps(raw)).compile()
    a, b = plain.token_to_id("a"), plain.token_to_id("b")
    ab = plain.encode("ab", add_special_tokens=False, padding=None).ids
    removed, space, punct = [False] * 0x110000, [False] * 0x110000, [False] * 0x110000
    encs = plain.encode_batch(["a" + chr(c) + "b" for c in cps], add_special_tokens=False, padding=None)
    for c, e in zip(cps, encs):
        ids = e.ids
        if ids == ab:
            removed[c] = True
        elif ids == [a, b]:
            space[c] = True
        elif len(ids) == 3 and ids[0] == a and ids[2] == b:
            punct[c] = True

    with open(os.path.join(HERE, "token_ids.json"), "w", encoding="utf-8") as f:
        json.dump({"repo": REPO, "cases": cases,
                   "code_point_blocks": {str(k): v.hexdigest() for k, v in sorted(blocks.items())},
                   "removed": ranges(removed), "whitespace": ranges(space), "punctuation": ranges(punct)},
                  f, ensure_ascii=False, indent=0)
        f.write("\n")

    vectors = {}
    # "fp32-256": the same graph under a sentence-transformers configuration
    # whose max_seq_length is 256 (the tests write it beside the files).
    for precision, name in (("fp32", "onnx/model.onnx"), ("int8", "onnx/model_quantized.onnx"),
                            ("fp32-256", "onnx/model.onnx")):
        tok = Tokenizer.from_file(tok_path)
        tok.truncation = Truncation(max_length=256) if precision == "fp32-256" else tok.truncation
        tok = tok.compile()
        session = onnxruntime.InferenceSession(fetch(name), providers=["CPUExecutionProvider"])
        inputs = {i.name for i in session.get_inputs()}
        # One batch padded to its longest text, as the embedder runs them:
        # the int8 graph quantises its activations over the whole batch, so
        # its vectors depend on the batch a text is in.
        batch = tok.encode_batch(VECTOR_TEXTS, padding=Padding())
        feeds = {"input_ids": np.array([e.ids for e in batch], dtype=np.int64),
                 "attention_mask": np.array([e.attention_mask for e in batch], dtype=np.int64),
                 "token_type_ids": np.array([e.type_ids for e in batch], dtype=np.int64)}
        hidden = session.run(None, {k: v for k, v in feeds.items() if k in inputs})[0]
        mask = feeds["attention_mask"][..., None].astype(np.float32)
        pooled = (hidden * mask).sum(axis=1) / np.clip(mask.sum(axis=1), 1e-9, None)
        pooled = pooled / np.clip(np.linalg.norm(pooled, axis=1, keepdims=True), 1e-12, None)
        out = [[float(x) for x in v] for v in pooled.astype(np.float32)]
        vectors[precision] = out
    with open(os.path.join(HERE, "vectors.json"), "w", encoding="utf-8") as f:
        json.dump({"repo": REPO, "texts": VECTOR_TEXTS, "vectors": vectors}, f, ensure_ascii=False)
        f.write("\n")


if __name__ == "__main__":
    sys.exit(main())
