"""Vectors of texts by all-MiniLM-L6-v2 as the Python stack runs its ONNX
export: the model's own tokenizer (tokenizers, its tokenizer.json as
published: 128 tokens at most), onnxruntime, the mean of the token vectors
under the attention mask, L2-normalised. Run by the test environment's
python (scripts/test-venv); the files come from the hub by its standard
environment (HF_HUB_*), once, into its cache.

    $(scripts/test-venv) bench/minilm_vectors.py fp32|int8 TEXTS.json OUT.f32 [--max-length N]

OUT.f32 holds the vectors, 384 float32 each, in the order of the texts.
"""
import argparse
import json
import os
import sys

import numpy as np
import onnxruntime
from huggingface_hub import hf_hub_download
from tokenizers import Tokenizer

MODEL = "Xenova/all-MiniLM-L6-v2"
FILES = {"fp32": "onnx/model.onnx", "int8": "onnx/model_quantized.onnx"}


def embedder(precision, max_length=None, threads=3):
    tokenizer = Tokenizer.from_file(hf_hub_download(MODEL, "tokenizer.json"))
    # Padded to the longest text of a batch, not to the file's fixed 128:
    # the mask leaves padding out of the mean either way.
    tokenizer.enable_padding(pad_id=0, pad_token="[PAD]")
    if max_length:
        tokenizer.enable_truncation(max_length)
    opts = onnxruntime.SessionOptions()
    opts.intra_op_num_threads = threads
    session = onnxruntime.InferenceSession(hf_hub_download(MODEL, FILES[precision]), opts,
                                           providers=["CPUExecutionProvider"])
    names = {i.name for i in session.get_inputs()}

    def embed(texts):
        enc = tokenizer.encode_batch(texts)
        feed = {"input_ids": np.array([e.ids for e in enc], dtype=np.int64),
                "attention_mask": np.array([e.attention_mask for e in enc], dtype=np.int64),
                "token_type_ids": np.array([e.type_ids for e in enc], dtype=np.int64)}
        hidden = session.run(None, {k: v for k, v in feed.items() if k in names})[0]
        mask = feed["attention_mask"][..., None].astype(np.float32)
        mean = (hidden * mask).sum(1) / np.maximum(mask.sum(1), 1e-9)
        return mean / np.maximum(np.linalg.norm(mean, axis=1, keepdims=True), 1e-12)
    return embed


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("precision", choices=sorted(FILES))
    ap.add_argument("texts")
    ap.add_argument("out")
    ap.add_argument("--max-length", type=int, help="tokens kept of each text (the file's own unless given)")
    ap.add_argument("--batch", type=int, default=32)
    a = ap.parse_args(argv)
    texts = json.load(open(a.texts))
    embed = embedder(a.precision, a.max_length)
    out = np.zeros((len(texts), 384), dtype=np.float32)
    # Texts of like length in one batch: less padding to run through.
    order = sorted(range(len(texts)), key=lambda i: len(texts[i]))
    for start in range(0, len(order), a.batch):
        at = order[start:start + a.batch]
        out[at] = embed([texts[i] for i in at])
        if start // a.batch % 20 == 0:
            print(f"{min(start + a.batch, len(texts))}/{len(texts)}", file=sys.stderr, flush=True)
    with open(a.out + ".part", "wb") as f:
        f.write(out.tobytes())
    os.replace(a.out + ".part", a.out)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
