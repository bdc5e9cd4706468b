#!/usr/bin/python3
"""Embedding texts with a local model: ours (build_em_invoker with
"huggingface/<org>/<name>": native tokeniser, batching and pooling around
ONNX Runtime) against the Python stack a user would write with the same
model: tokenizers (its tokenizer.json, truncation as it says, batches padded
to their longest) and onnxruntime (the same graph file, session options and
thread count), mean pooling and L2 normalisation in numpy, the texts sorted
longest first and cut into batches of the same size as ours.

The texts are real manual chunks: the page text of Debian's PDF manuals
(bench/peers.py fetches them once with `apt-get download`), read with
PyMuPDF and cut into pieces of about 1,000 characters, as the road's chunker
cuts them.

Equal answers first: every vector of ours within 1e-5 of the peer's (fp32).
Then the sides alternate round by round and the paired ratios (peer time /
our time) are printed as min / median / max: on one core (the process pinned
to one CPU, one intra-op thread on both sides) and on all cores (ONNX
Runtime's default thread count on both sides).

    PYTHONPATH=build/python /usr/bin/python3 bench/embedding.py [--texts 512] [--batch 32]
        [--model Xenova/all-MiniLM-L6-v2] [--precision fp32] [--rounds 5]
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import manual_tree, require  # noqa: E402


def manual_chunks(count, size=1000):
    import fitz
    tree = manual_tree()
    pdfs = sorted(os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs if f.endswith(".pdf"))
    chunks = []
    for path in pdfs:
        with fitz.open(path) as doc:
            for page in doc:
                text = " ".join(page.get_text().split())
                chunks.extend(text[i:i + size] for i in range(0, len(text), size) if text[i:i + size].strip())
                if len(chunks) >= count:
                    return chunks[:count]
    return chunks


class Peer:
    """onnxruntime + tokenizers, as their documentation shows them together."""

    def __init__(self, repo, precision, threads, batch):
        hub = require("huggingface_hub")
        tokenizers = require("tokenizers")
        self.np = require("numpy")
        ort = require("onnxruntime")
        graph = "onnx/model_quantized.onnx" if precision == "int8" else "onnx/model.onnx"
        self.tokenizer = tokenizers.Tokenizer.from_file(hub.hf_hub_download(repo, "tokenizer.json")).compile()
        options = ort.SessionOptions()
        if threads:
            options.intra_op_num_threads = threads
            options.inter_op_num_threads = 1
        self.session = ort.InferenceSession(hub.hf_hub_download(repo, graph), options,
                                            providers=["CPUExecutionProvider"])
        self.inputs = {i.name for i in self.session.get_inputs()}
        self.padding = tokenizers.Padding()
        self.batch = batch

    def embed(self, texts):
        np = self.np
        encodings = self.tokenizer.encode_batch(texts, padding=None)
        order = sorted(range(len(texts)), key=lambda i: -len(encodings[i].ids))
        out = [None] * len(texts)
        for start in range(0, len(order), self.batch):
            rows = order[start:start + self.batch]
            batch = self.tokenizer.encode_batch([texts[i] for i in rows], padding=self.padding)
            feeds = {"input_ids": np.array([e.ids for e in batch], dtype=np.int64),
                     "attention_mask": np.array([e.attention_mask for e in batch], dtype=np.int64),
                     "token_type_ids": np.array([e.type_ids for e in batch], dtype=np.int64)}
            hidden = self.session.run(None, {k: v for k, v in feeds.items() if k in self.inputs})[0]
            mask = feeds["attention_mask"][..., None].astype(np.float32)
            pooled = (hidden * mask).sum(axis=1) / np.clip(mask.sum(axis=1), 1e-9, None)
            pooled /= np.clip(np.linalg.norm(pooled, axis=1, keepdims=True), 1e-12, None)
            for i, v in zip(rows, pooled):
                out[i] = v.tolist()
        return out


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--texts", type=int, default=512)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--model", default="Xenova/all-MiniLM-L6-v2")
    ap.add_argument("--precision", default="fp32", choices=["fp32", "int8"])
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args(argv)
    from vorn_inference.em_invoker import build_em_invoker

    texts = manual_chunks(args.texts)
    print(f"{len(texts)} manual chunks of up to 1,000 characters, {args.model} {args.precision}, "
          f"batches of {args.batch}:")
    for label, threads, pinned in (("one core, 1 thread each", 1, True),
                                   (f"all {os.cpu_count()} cores, the runtime's default threads", 0, False)):
        ours = build_em_invoker(model_id="huggingface/" + args.model,
                                config={"precision": args.precision, "threads": threads, "batch_size": args.batch})
        peer = Peer(args.model, args.precision, threads, args.batch)
        mine, theirs = ours.invoke(texts), peer.embed(texts)
        worst = max(abs(a - b) for x, y in zip(mine, theirs) for a, b in zip(x, y))
        if args.precision == "fp32" and worst > 1e-5:
            sys.exit(f"the vectors differ by up to {worst:.2e}")
        print(f"  answers agree: largest difference {worst:.1e}")
        if pinned:
            with one_core():
                ratios = paired_ratios(lambda: ours.invoke(texts), lambda: peer.embed(texts), args.rounds)
        else:
            ratios = paired_ratios(lambda: ours.invoke(texts), lambda: peer.embed(texts), args.rounds)
        print(report(label, ratios))


if __name__ == "__main__":
    main(sys.argv[1:])
