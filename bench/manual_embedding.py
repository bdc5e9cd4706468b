#!/usr/bin/python3
"""Which embedder and fusion weights the host program
(examples/document_search.py) should rank with: hit@1 and hit@3 of each
variant on the question sets of bench/manual_ranking.py (the bench's own,
the tuning set the choice is made on, and the held-out set), over the same
chunks of the same manuals.

Each folder of manuals is indexed once by the host's road; its chunks and
the questions are embedded by all-MiniLM-L6-v2 as the Python stack runs
its ONNX export (bench/minilm_vectors.py in the test environment: fp32 and
int8), kept in a cache by the chunks' digest. The vector ranking is the
exact top 40 by cosine; the variants fuse it with the host's full-text
ranking (and its hashed vectors) through the host's own fusion and field
scores (document_search.fuse).

    PYTHONPATH=build/python /usr/bin/python3 bench/manual_embedding.py [--show VARIANT]
"""
import argparse
import contextlib
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
import manual_ranking  # noqa: E402
from manual_ranking import document_search  # noqa: E402
from vorn_datastore import ChromaDataStore  # noqa: E402
from vorn_inference import HashedEMInvoker  # noqa: E402

DEPTH = 40
PRECISIONS = ("fp32", "int8")
WEIGHTS = (0.25, 0.5, 1.0, 1.5, 2.0, 3.0)


def venv_python():
    return subprocess.run([os.path.join(ROOT, "scripts", "test-venv")], check=True,
                          capture_output=True, text=True).stdout.strip()


def vectors(texts, precision, max_length=None):
    """The model's vectors of `texts` (rows), from the cache when made before."""
    key = hashlib.sha256(json.dumps([precision, max_length, texts]).encode()).hexdigest()[:24]
    cache = os.path.join(os.path.expanduser("~"), ".cache", "vorn_tessary", "minilm-vectors")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, key + ".f32")
    if not os.path.exists(path):
        with tempfile.NamedTemporaryFile("w", suffix=".json") as f:
            json.dump(texts, f)
            f.flush()
            start = time.monotonic()
            subprocess.run([venv_python(), os.path.join(HERE, "minilm_vectors.py"), precision, f.name, path]
                           + (["--max-length", str(max_length)] if max_length else []), check=True)
            print(f"  embedded {len(texts):,} texts ({precision}) in {time.monotonic() - start:.1f} s",
                  file=sys.stderr)
    return np.fromfile(path, dtype=np.float32).reshape(len(texts), -1)


def stored_chunks(index):
    """Every chunk of the host's collection in `index`, as the store holds it."""
    store = ChromaDataStore(collection_name=document_search.COLLECTION, persist_directory=index)
    store.with_fulltext()
    return store.fulltext.retrieve()


def place(c):
    return os.path.basename(str(c.metadata.get("source", ""))), document_search.pages_of(c.metadata)


@contextlib.contextmanager
def without_field_scores():
    saved = document_search.HEADING_WEIGHT, document_search.PHRASE_WEIGHT
    document_search.HEADING_WEIGHT = document_search.PHRASE_WEIGHT = 0.0
    try:
        yield
    finally:
        document_search.HEADING_WEIGHT, document_search.PHRASE_WEIGHT = saved


def rank_folder(set_names, max_length):
    """{set: {variant: {question id: top places}}} for the sets that share
    one folder of manuals."""
    questions = {s: manual_ranking.load_questions(s) for s in set_names}
    work = tempfile.mkdtemp(prefix="manual-embedding-")
    try:
        docs = os.path.join(work, "manuals")
        os.mkdir(docs)
        manual_ranking.link_manuals(set_names[0], docs)
        index = os.path.join(work, "index")
        indexed, skipped = document_search.ingest([docs], index, jobs=4, chunk_size=1000,
                                                  embedder=document_search.embedder_kwargs("hashed"))
        assert skipped == 0 and indexed, (indexed, skipped)
        chunks = stored_chunks(index)
        asked = [q for s in set_names for q in questions[s]]
        texts = [q["question"] for q in asked]
        by_model = {}
        for precision in PRECISIONS:
            m = vectors([c.content for c in chunks], precision, max_length)
            qv = vectors(texts, precision, max_length)
            for q, v in zip(asked, qv):
                top = np.argsort(-(m @ v), kind="stable")[:DEPTH]
                by_model[precision, q["id"]] = [chunks[i] for i in top]
        ranked = {s: {} for s in set_names}
        for s in set_names:
            for q in questions[s]:
                by_hashed, by_text = document_search.rankings(index, q["question"], DEPTH, HashedEMInvoker())
                fused = lambda *pairs: [place(c) for _, c in document_search.fuse(  # noqa: E731
                    q["question"], pairs, manual_ranking.TOP)]
                variant = {
                    "full text alone": [place(c) for c in by_text[:manual_ranking.TOP]],
                    "full text + field scores": fused((by_text, 1.0)),
                    "shipped: full text + hashed 0.1 + field scores": fused((by_text, 1.0), (by_hashed, 0.1)),
                }
                for precision in PRECISIONS:
                    model = by_model[precision, q["id"]]
                    variant[f"model alone ({precision})"] = [place(c) for c in model[:manual_ranking.TOP]]
                    for w in WEIGHTS:
                        variant[f"full text + model {w} ({precision}) + field scores"] = fused(
                            (by_text, 1.0), (model, w))
                    with without_field_scores():
                        variant[f"full text + model 1.0 ({precision}), no field scores"] = fused(
                            (by_text, 1.0), (model, 1.0))
                for name, found in variant.items():
                    ranked[s].setdefault(name, {})[q["id"]] = found
        return ranked, questions, len(os.listdir(docs)), len(chunks)
    finally:
        shutil.rmtree(work)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--show", help="print each question's top places for this variant")
    ap.add_argument("--max-length", type=int, help="tokens the model reads of each text (its tokenizer's own)")
    a = ap.parse_args(argv)
    ranked, questions, about = {}, {}, []
    for sets in (("bench",), ("tuning", "held-out")):
        r, q, manuals, chunks = rank_folder(sets, a.max_length)
        ranked.update(r)
        questions.update(q)
        about.append(f"{'/'.join(sets)}: {sum(len(q[s]) for s in sets)} questions over {manuals} manuals"
                     f" ({chunks:,} chunks)")
    print("; ".join(about))
    order = ("tuning", "held-out", "bench")
    print("hit@1 / hit@3 on " + ", ".join(f"{s} ({len(questions[s])})" for s in order))
    for name in ranked["bench"]:
        cells = []
        for s in order:
            h = [manual_ranking.hits(q, ranked[s][name][q["id"]]) for q in questions[s]]
            cells.append(f"{sum(x for x, _ in h):2} / {sum(y for _, y in h):2}")
        print(f"  {name:58} " + "   ".join(cells))
    if a.show:
        for s in order:
            for q in questions[s]:
                found = ranked[s][a.show][q["id"]]
                mark = "".join("x" if v else "." for v in manual_ranking.hits(q, found))
                print(f"    {mark} {s} {q['id']}: want {q['file']} {q['pages']}; got {found}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
