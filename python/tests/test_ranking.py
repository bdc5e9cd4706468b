"""How well examples/document_search.py ranks: over generated manuals
(testdata/ranking/make_manuals.py) and their committed question set, hit@1
and hit@3 (the expected file and page among the first one or three chunks)
of the shipped fused search, of its full-text ranking alone, and of the
plain Python road (PyMuPDF, LangChain's splitter, sqlite3 FTS5 with bm25)
built from the test-only environment. With the default model and with the
offline hashed embedder the fused ranking must do at least as well as full
text alone."""
import json
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
RANKING = ROOT / "testdata" / "ranking"
pytest.importorskip("reportlab")
sys.path.insert(0, str(ROOT / "examples"))
sys.path.insert(0, str(RANKING))
import make_manuals  # noqa: E402
import document_search  # noqa: E402

TOP = 3


def hits(expected, found):
    """(hit@1, hit@3) of one question: `found` is the ranked list of
    (file, pages) of the chunks answered."""
    at = [i for i, (name, pages) in enumerate(found[:TOP])
          if name == expected["file"] and expected["page"] in pages]
    return (bool(at) and at[0] == 0), bool(at)


def chunk_place(chunk):
    return os.path.basename(str(chunk.metadata.get("source", ""))), document_search.pages_of(chunk.metadata)


def python_road(pdf_dir, questions_file):
    """The peer's top pages per question id, or None without its packages."""
    try:
        venv = subprocess.run([str(ROOT / "scripts" / "test-venv")], check=True, capture_output=True,
                              text=True, timeout=900).stdout.strip()
        site = subprocess.run([venv, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                              check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return None
    answer = subprocess.run([sys.executable, str(RANKING / "python_road.py"), str(pdf_dir),
                             str(questions_file), str(TOP), site],
                            capture_output=True, text=True, timeout=300)
    assert answer.returncode == 0, answer.stderr
    return {k: [(name, [page]) for name, page in v] for k, v in json.loads(answer.stdout).items()}


@pytest.mark.parametrize("embedder", ["hashed", document_search.MODEL])
def test_shipped_ranking_is_at_least_as_good_as_full_text_alone(tmp_path, capsys, embedder):
    docs, index = tmp_path / "manuals", str(tmp_path / "index")
    questions = make_manuals.write_manuals(docs)
    assert questions == json.loads((RANKING / "questions.json").read_text()), \
        "the question set is not what make_manuals.py makes: run it with --write-questions"
    assert len(questions) >= 30
    assert document_search.ingest([str(docs)], index, jobs=2, chunk_size=1000,
                                   embedder=document_search.embedder_kwargs(embedder))[1] == 0

    ranked = {"shipped (fused)": {}, "full text alone": {}}
    for q in questions:
        shipped = document_search.search(index, q["question"], TOP)
        ranked["shipped (fused)"][q["id"]] = [chunk_place(c) for _, c in shipped]
        _, by_text = document_search.rankings(index, q["question"], TOP)
        ranked["full text alone"][q["id"]] = [chunk_place(c) for c in by_text]
    peer = python_road(docs, RANKING / "questions.json")
    if peer is not None:
        ranked["Python road (PyMuPDF, splitter, FTS5 bm25)"] = peer

    figures = {}
    for name, found in ranked.items():
        per_question = [hits(q, found[q["id"]]) for q in questions]
        figures[name] = (sum(h1 for h1, _ in per_question), sum(h3 for _, h3 in per_question))
    with capsys.disabled():
        print(f"\nranking over {len(questions)} questions, embedder {embedder}, hit@1 / hit@3:")
        for name, (h1, h3) in figures.items():
            print(f"  {name}: {h1} / {h3}")
        if peer is None:
            print("  (the Python road was not run: the test-only environment is missing)")
    shipped, text_alone = figures["shipped (fused)"], figures["full text alone"]
    assert shipped[0] >= text_alone[0] and shipped[1] >= text_alone[1], figures
