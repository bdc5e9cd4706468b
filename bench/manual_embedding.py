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
    # In id order: the same chunks in the same order, whatever order the
    # files were written in.
    return sorted(store.fulltext.retrieve(), key=lambda c: c.id)


def place(c):
    return os.path.basename(str(c.metadata.get("source", ""))), document_search.pages_of(c.metadata)


@contextlib.contextmanager
def settings(**values):
    """The host's fusion constants (RRF_K, HEADING_WEIGHT, ...) set to
    `values` for a while."""
    saved = {k: getattr(document_search, k) for k in values}
    for k, v in values.items():
        setattr(document_search, k, v)
    try:
        yield
    finally:
        for k, v in saved.items():
            setattr(document_search, k, v)


def rank_folder(set_names, max_length):
    """{set: {question id: {ranking: chunks best first}}} for the sets that
    share one folder of manuals: the host's full text ("text") and hashed
    vectors ("hashed"), the model's vectors ("fp32", "int8"); and about the
    folder, its manuals and chunks."""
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
        lists = {s: {q["id"]: {} for q in questions[s]} for s in set_names}
        asked = [(s, q) for s in set_names for q in questions[s]]
        for precision in PRECISIONS:
            m = vectors([c.content for c in chunks], precision, max_length)
            qv = vectors([q["question"] for _, q in asked], precision, max_length)
            for (s, q), v in zip(asked, qv):
                lists[s][q["id"]][precision] = [chunks[i] for i in np.argsort(-(m @ v), kind="stable")[:DEPTH]]
        for s, q in asked:
            by_hashed, by_text = document_search.rankings(index, q["question"], DEPTH, HashedEMInvoker())
            lists[s][q["id"]].update(text=by_text, hashed=by_hashed)
        return lists, questions, f"{len(os.listdir(docs))} manuals ({len(chunks):,} chunks)"
    finally:
        shutil.rmtree(work)


def variants():
    """{name: (weighted rankings or one ranking alone, fusion constants)}."""
    out = {"full text alone": ("text", {}),
           "full text + field scores": ((("text", 1.0),), {}),
           "shipped: full text + hashed 0.1 + field scores": ((("text", 1.0), ("hashed", 0.1)), {})}
    for precision in PRECISIONS:
        out[f"model alone ({precision})"] = (precision, {})
        for w in WEIGHTS:
            out[f"full text + model {w} ({precision}) + field scores"] = ((("text", 1.0), (precision, w)), {})
        out[f"full text + model 1.0 ({precision}), no field scores"] = (
            (("text", 1.0), (precision, 1.0)), {"HEADING_WEIGHT": 0.0, "PHRASE_WEIGHT": 0.0})
    return out


def grid():
    """The fusion constants tried with each precision at each weight."""
    out = {}
    for precision in PRECISIONS:
        for w in (0.25, 0.5, 0.75, 1.0, 1.5):
            for k in (5, 10, 20, 60):
                for heading in (0.1, 0.2, 0.3):
                    for phrase in (0.1, 0.2, 0.3):
                        out[f"model {w} ({precision}), K {k}, heading {heading}, phrase {phrase}"] = (
                            (("text", 1.0), (precision, w)),
                            {"RRF_K": k, "HEADING_WEIGHT": heading, "PHRASE_WEIGHT": phrase})
    return out


def top_places(question, rankings, variant):
    """The first places `variant` answers for the question."""
    use, constants = variant
    if isinstance(use, str):
        return [place(c) for c in rankings[use][:manual_ranking.TOP]]
    with settings(**constants):
        fused = document_search.fuse(question, [(rankings[r], w) for r, w in use], manual_ranking.TOP)
    return [place(c) for _, c in fused]


def figures(questions, lists, variant):
    h = [manual_ranking.hits(q, top_places(q["question"], lists[q["id"]], variant)) for q in questions]
    return sum(x for x, _ in h), sum(y for _, y in h)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--show", help="print each question's top places for this variant")
    ap.add_argument("--max-length", type=int, help="tokens the model reads of each text (its tokenizer's own)")
    ap.add_argument("--grid", action="store_true",
                    help="also the fusion constants best on the tuning set, with their other figures")
    a = ap.parse_args(argv)
    lists, questions, about = {}, {}, []
    for sets in (("bench",), ("tuning", "held-out")):
        ranked, asked, folder = rank_folder(sets, a.max_length)
        lists.update(ranked)
        questions.update(asked)
        about.append(f"{'/'.join(sets)}: {sum(len(asked[s]) for s in sets)} questions over {folder}")
    print("; ".join(about))
    order = ("tuning", "held-out", "bench")
    print("hit@1 / hit@3 on " + ", ".join(f"{s} ({len(questions[s])})" for s in order))

    def row(name, variant):
        cells = ["%2d / %2d" % figures(questions[s], lists[s], variant) for s in order]
        print(f"  {name:58} " + "   ".join(cells))
    named = variants()
    for name, variant in named.items():
        row(name, variant)
    if a.grid:
        tried = grid()
        best = sorted(tried, key=lambda n: figures(questions["tuning"], lists["tuning"], tried[n]), reverse=True)
        print(f"the best 12 of {len(tried)} fusion settings on the tuning set:")
        for name in best[:12]:
            row(name, tried[name])
        named.update(tried)
    if a.show:
        for s in order:
            for q in questions[s]:
                found = top_places(q["question"], lists[s][q["id"]], named[a.show])
                mark = "".join("x" if v else "." for v in manual_ranking.hits(q, found))
                print(f"    {mark} {s} {q['id']}: want {q['file']} {q['pages']}; got {found}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
