#!/usr/bin/python3
"""How well the host program (examples/document_search.py) ranks on real
manuals: held-out questions whose answers were read in Debian's
documentation packages (bench/manual_questions.json, kept apart from the
tests and their generated manuals; --questions tuning or held-out: the
sets written from other manuals, bench/manual_questions_*.json), hit@1 and hit@3 (a chunk of the file
holding one of the answer's pages first, or among the first three) of the
shipped fused search, of its full-text ranking alone, and of the plain
Python road (testdata/ranking/python_road.py: PyMuPDF page text,
LangChain's splitter, sqlite3 FTS5 with bm25).

The manuals are fetched by `apt-get download` into a cache (bench/peers.py,
and EXTRA_PACKAGES here), never committed; the ones the questions name are
linked into one folder and indexed afresh.

    PYTHONPATH=build/python /usr/bin/python3 bench/manual_ranking.py [--show]
"""
import argparse
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "examples"))
import document_search  # noqa: E402
import peers  # noqa: E402

# The question sets: the bench's own, and two written from manuals it does
# not use, one to choose the fusion's weights on and one held out.
QUESTIONS = {"bench": "manual_questions.json", "tuning": "manual_questions_tuning.json",
             "held-out": "manual_questions_heldout.json"}
# Each set's manuals are indexed with those of the sets it shares its
# folder with: the tuning and held-out questions ask one folder.
FOLDERS = {"bench": ("bench",), "tuning": ("tuning", "held-out"), "held-out": ("tuning", "held-out")}
TOP = 3
# The manuals the questions name: where each package puts it.
MANUALS = {
    "bzip2-manual.pdf": "usr/share/doc/bzip2/manual.pdf.gz",
    "r-doc-pdf-R-FAQ.pdf": "usr/share/doc/r-doc-pdf/manual/R-FAQ.pdf",
    "r-doc-pdf-R-intro.pdf": "usr/share/doc/r-doc-pdf/manual/R-intro.pdf",
    "r-doc-pdf-R-data.pdf": "usr/share/doc/r-doc-pdf/manual/R-data.pdf",
    "r-doc-pdf-R-admin.pdf": "usr/share/doc/r-doc-pdf/manual/R-admin.pdf",
    "valgrind-valgrind_manual.pdf": "usr/share/doc/valgrind/valgrind_manual.pdf.gz",
    "gnuplot-gnuplot.pdf": "usr/share/doc/gnuplot/gnuplot.pdf",
    "asymptote-asymptote.pdf": "usr/share/doc/asymptote/asymptote.pdf",
    # Those of the tuning and held-out sets (manual_questions_tuning.json,
    # manual_questions_heldout.json), which the questions above do not use.
    "bash-doc-bashref.pdf": "usr/share/doc/bash/bashref.pdf",
    "debian-policy-policy.pdf": "usr/share/doc/debian-policy/policy.pdf.gz",
    "debian-policy-fhs-3.0.pdf": "usr/share/doc/debian-policy/fhs/fhs-3.0.pdf.gz",
    "gnu-standards-standards.pdf": "usr/share/doc/gnu-standards/standards.pdf.gz",
    "gnu-standards-maintain.pdf": "usr/share/doc/gnu-standards/maintain.pdf.gz",
    "texlive-latex-base-doc-amsldoc.pdf": "usr/share/doc/texlive-doc/latex/amsmath/amsldoc.pdf",
}
# Packages of those manuals that bench/peers.py does not fetch.
EXTRA_PACKAGES = ("bzip2-doc", "bash-doc", "debian-policy", "gnu-standards", "texlive-latex-base-doc")


def manual_paths(names):
    """{file name in the folder: path of the manual, unpacked} for the
    named manuals."""
    tree = peers.manual_tree()
    cache = os.path.join(os.path.dirname(os.path.dirname(tree)), "ranking-manuals")
    os.makedirs(cache, exist_ok=True)
    for package in EXTRA_PACKAGES:
        if not any(f.startswith(package + "_") for f in os.listdir(cache)):
            subprocess.run(["apt-get", "download", package], cwd=cache, check=True, capture_output=True)
            deb = next(f for f in os.listdir(cache) if f.startswith(package + "_"))
            subprocess.run(["dpkg-deb", "-x", os.path.join(cache, deb), cache], check=True)
    found = {}
    for name in names:
        if name not in MANUALS:
            sys.exit(f"no manual {name} is known here")
        path = next((os.path.join(root, MANUALS[name]) for root in (tree, cache)
                     if os.path.exists(os.path.join(root, MANUALS[name]))), None)
        if path is None:
            sys.exit(f"manual {name} not found")
        if path.endswith(".gz"):
            unpacked = path[:-3]
            if not os.path.exists(unpacked):
                with gzip.open(path) as src, open(unpacked + ".part", "wb") as dst:
                    shutil.copyfileobj(src, dst)
                os.replace(unpacked + ".part", unpacked)
            path = unpacked
        found[name] = path
    return found


def load_questions(name):
    return json.load(open(os.path.join(HERE, QUESTIONS[name])))


def link_manuals(name, folder):
    """Links the manuals of question set `name`'s folder into `folder`."""
    names = {q["file"] for s in FOLDERS[name] for q in load_questions(s)}
    for manual, path in manual_paths(sorted(names)).items():
        os.symlink(path, os.path.join(folder, manual))


def hits(q, found):
    at = [i for i, (name, pages) in enumerate(found[:TOP])
          if name == q["file"] and set(q["pages"]) & set(pages)]
    return bool(at) and at[0] == 0, bool(at)


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--show", action="store_true", help="print each question's top places")
    ap.add_argument("--keep", help="index folder to keep (made when missing)")
    ap.add_argument("--questions", choices=sorted(QUESTIONS), default="bench", help="the question set")
    ap.add_argument("--chunk-size", type=int, default=1000, help="characters per chunk, as the host's option")
    a = ap.parse_args(argv)
    questions = load_questions(a.questions)
    peers.require("langchain_text_splitters")
    work = tempfile.mkdtemp(prefix="manual-ranking-")
    try:
        docs = os.path.join(work, "manuals")
        os.mkdir(docs)
        link_manuals(a.questions, docs)
        index = a.keep or os.path.join(work, "index")
        indexed, skipped = document_search.ingest([docs], index, jobs=4, chunk_size=a.chunk_size)
        assert skipped == 0 and indexed, (indexed, skipped)
        place = lambda c: (os.path.basename(str(c.metadata.get("source", ""))),  # noqa: E731
                           document_search.pages_of(c.metadata))
        ranked = {"host program (fused)": {}, "its full text alone": {}}
        for q in questions:
            ranked["host program (fused)"][q["id"]] = [
                place(c) for _, c in document_search.search(index, q["question"], TOP)]
            ranked["its full text alone"][q["id"]] = [
                place(c) for c in document_search.rankings(index, q["question"], TOP)[1]]
        site = [p for p in sys.path if p.endswith("site-packages") and "venv" in p]
        with tempfile.NamedTemporaryFile("w", suffix=".json") as qf:
            json.dump(questions, qf)
            qf.flush()
            out = subprocess.run([sys.executable, os.path.join(ROOT, "testdata", "ranking", "python_road.py"),
                                  docs, qf.name, str(TOP), *site], check=True, capture_output=True, text=True)
        ranked["Python road (PyMuPDF get_text, splitter, FTS5 bm25)"] = {
            k: [(n, [p]) for n, p in v] for k, v in json.loads(out.stdout).items()}
        print(f"{len(questions)} questions over {len(os.listdir(docs))} manuals, hit@1 / hit@3:")
        for name, found in ranked.items():
            h = [hits(q, found[q["id"]]) for q in questions]
            print(f"  {name}: {sum(x for x, _ in h)} / {sum(y for _, y in h)}")
            if a.show:
                for q in questions:
                    mark = "".join("x" if v else "." for v in hits(q, found[q["id"]]))
                    print(f"    {mark} {q['id']}: want {q['file']} {q['pages']}; got {found[q['id']]}")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
