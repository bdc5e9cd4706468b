"""The host program examples/document_search.py over a folder: each kind of
document it reads answers with its own sentence (whatever the letter case
of its extension, a .htm page as HTML), the question's words rank the
chunk that holds most of them first, every file not indexed is named with
its reason, a run that indexes nothing fails, a second run reads nothing
again, a file broken after it was indexed keeps its chunks, and the index
answers a query with pages and headings (slides and sheets, each file under
its path in the folder); what is no regular file is named and skipped,
text in another encoding is named with it, names are printed escaped, the
field scores fold compatibility forms, and a query on a missing index is an
error."""
import contextlib
import os
import shutil
import sqlite3
import subprocess
import sys
import zipfile

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
pytest.importorskip("reportlab")
pytest.importorskip("openpyxl")
sys.path.insert(0, EXAMPLES)
import document_search  # noqa: E402
import make_sample_folder  # noqa: E402
import make_sample_pdf  # noqa: E402


# The file handling is the same whatever embeds the chunks: these runs take
# the offline one.
HASHED = document_search.embedder_kwargs("hashed")


def run(*args, timeout=300, embedder="hashed", env=None):
    more = ("--embedder", embedder) if embedder else ()
    return subprocess.run([sys.executable, os.path.join(EXAMPLES, "document_search.py"), *args, *more],
                          capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), **(env or {})))


def test_folder_road_skips_broken_files_and_keeps_what_is_indexed(tmp_path):
    docs, index = tmp_path / "docs", str(tmp_path / "index")
    docs.mkdir()
    make_sample_pdf.write_manual(str(docs / "a.pdf"))
    make_sample_pdf.write_manual(str(docs / "b.pdf"), pages=3, seed=2)
    shutil.copy(docs / "b.pdf", docs / "c.pdf")
    make_sample_pdf.break_file(str(docs / "c.pdf"))

    first = run("--index", index, str(docs), "--query", "Fresnel lens linen cloth")
    assert first.returncode == 1, first.stderr  # a file was skipped
    assert "c.pdf: damaged or unreadable (FileDataError" in first.stderr, first.stderr
    assert "2 files, 7 pages" in first.stderr
    top = first.stdout.splitlines()[1]
    assert top.startswith("1. a.pdf, page 1"), first.stdout
    assert "1. Lamp room" in first.stdout.splitlines()[2]

    # Nothing read again; a file broken since it was indexed keeps its chunks.
    make_sample_pdf.break_file(str(docs / "a.pdf"))
    os.remove(docs / "c.pdf")
    second = run("--index", index, str(docs), "--query", "distilled water Fresnel")
    assert "(unchanged)" in second.stderr and "a.pdf: damaged or unreadable" in second.stderr
    assert "2 files, 7 pages" in second.stderr
    assert second.stdout.splitlines()[1].startswith("1. a.pdf, page 1"), second.stdout


def test_query_on_a_missing_index_is_an_error_and_creates_nothing(tmp_path):
    missing = tmp_path / "idnex"
    answer = run("--index", str(missing), "--query", "lens")
    assert answer.returncode == 2 and f"no index in {missing}" in answer.stderr, answer.stderr
    assert not missing.exists()
    bare = run()
    assert bare.returncode == 2 and bare.stderr.startswith("usage: document_search.py"), bare.stderr


def test_only_regular_files_are_read_and_names_are_printed_escaped(tmp_path):
    docs, index = tmp_path / "docs", str(tmp_path / "index")
    docs.mkdir()
    make_sample_pdf.write_manual(str(docs / "a.pdf"), pages=2)
    shutil.copy(docs / "a.pdf", docs / "red\x1b[31m.pdf")
    os.mkfifo(docs / "fifo.pdf")
    os.symlink("/dev/zero", docs / "zero.pdf")
    os.symlink(docs / "fifo.pdf", docs / "to_fifo.pdf")
    os.symlink(docs / "gone.pdf", docs / "dangling.pdf")

    answer = run("--index", index, str(docs), "--query", "Fresnel lens", timeout=120)  # a FIFO read hangs
    assert answer.returncode == 1, answer.stderr
    for name, why in [("fifo.pdf", "a FIFO"), ("to_fifo.pdf", "a FIFO"), ("zero.pdf", "a device"),
                      ("dangling.pdf", "a link to nothing")]:
        assert f"{name}: {why}" in answer.stderr, answer.stderr
    assert "2 files, 4 pages" in answer.stderr
    assert "red\\x1b[31m.pdf" in answer.stderr + answer.stdout
    assert "\x1b" not in answer.stderr + answer.stdout


def test_a_folder_of_mixed_documents_answers_each_sentence_from_its_file_and_place(tmp_path, capsys):
    docs, index = tmp_path / "docs", str(tmp_path / "index")
    make_sample_folder.write_folder(str(docs))
    (docs / "sub").mkdir()
    shutil.copy(docs / "manual.pdf", docs / "sub" / "manual.pdf")
    assert document_search.ingest([str(docs)], index, jobs=2, chunk_size=1000, embedder=HASHED) == (7, 0)
    paths = document_search.shown_paths(index)
    # Where each result stands, as printed: the path under the indexed
    # folder, then the page, slide or sheet.
    places = {"manual.pdf": ["manual.pdf, pages 2, 3, 4", "sub/manual.pdf, pages 2, 3, 4"],
              "keepers_rota.docx": ["keepers_rota.docx"], "safety_briefing.pptx": ["safety_briefing.pptx, slide 1"],
              "stores.xlsx": ["stores.xlsx, sheet Stores"], "visits.csv": ["visits.csv"],
              "visitor_notes.html": ["visitor_notes.html"]}
    for name, sentence in make_sample_folder.SENTENCES.items():
        top = document_search.search(index, sentence, len(places[name]))
        assert top, name
        chunk = top[0][1]
        assert os.path.basename(chunk.metadata["source"]) == name, (name, chunk.content)
        assert " ".join(sentence.split()[:4]) in " ".join(chunk.content.split()), (name, chunk.content)
        capsys.readouterr()
        document_search.print_results(sentence, top, paths)
        printed = [line.split(". ", 1)[1] for line in capsys.readouterr().out.splitlines() if line[:1].isdigit()]
        assert sorted(printed) == places[name], (name, printed)


@pytest.mark.parametrize("heading, content", [
    ("Conﬁguration File Format", "The conﬁguration ﬁle format is read at start."),  # ligatures
    ("Ｃｏｎｆｉｇｕｒａｔｉｏｎ Ｆｉｌｅ Ｆｏｒｍａｔ", "The ｃｏｎｆｉｇｕｒａｔｉｏｎ ｆｉｌｅ ｆｏｒｍａｔ is read."),  # full width
])
def test_heading_and_word_pair_scores_fold_compatibility_forms(heading, content):
    class Chunk:
        metadata = {"heading 1": heading}

    folded, plain = Chunk(), Chunk()
    folded.content = content
    plain.metadata = {"heading 1": "Configuration File Format"}
    plain.content = "The configuration file format is read at start."
    want = document_search.field_score("configuration file format", plain)
    assert want == pytest.approx(document_search.HEADING_WEIGHT + document_search.PHRASE_WEIGHT)
    assert document_search.field_score("configuration file format", folded) == pytest.approx(want)
    assert document_search.field_score("Conﬁguration ﬁle format", plain) == pytest.approx(want)


def test_every_file_is_indexed_or_named_with_its_reason(tmp_path):
    docs, index = tmp_path / "docs", str(tmp_path / "index")
    make_sample_folder.write_folder(str(docs))
    renamed = {"manual.pdf": "MANUAL.PDF", "keepers_rota.docx": "Keepers_Rota.DOCX",
               "stores.xlsx": "stores.XLSX", "visits.csv": "visits.Csv",
               "visitor_notes.html": "visitor_notes.htm"}
    for old, new in renamed.items():
        os.rename(docs / old, docs / new)
    (docs / "tide.XHTML").write_text(
        '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head>'
        "<title>Tides</title></head><body><p>The harbour gauge is read at dawn.</p></body></html>")
    (docs / "latin1.txt").write_bytes("Le phare était éteint à minuit.".encode("latin-1"))
    (docs / "bom16.txt").write_bytes("Le phare était éteint à minuit.\n".encode("utf-16"))  # LE, with its mark
    (docs / "be16.txt").write_bytes("The lamp was lit at dusk.\n".encode("utf-16-be"))
    with zipfile.ZipFile(docs / "data.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("notes.txt", "Lamp oil is ordered in March.\n" * 20)
    make_sample_pdf.write_manual(str(docs / "broken.pdf"), pages=1)
    make_sample_pdf.break_file(str(docs / "broken.pdf"))
    shutil.copy(os.path.join(ROOT, "testdata", "pdf", "password.pdf"), docs / "locked.pdf")

    answer = run("--index", index, str(docs))
    assert answer.returncode == 1, answer.stderr  # files were skipped
    listed = answer.stderr[answer.stderr.index("skipped 6 files:"):]
    for name, why in [("broken.pdf", "damaged or unreadable"),
                      ("latin1.txt", "not UTF-8 text (byte 0xe9 at offset 9 is not UTF-8;"),
                      ("bom16.txt", "not UTF-8 text (UTF-16LE, by its byte-order mark;"),
                      ("be16.txt", "not UTF-8 text (UTF-16BE, by its NUL bytes;"),
                      ("locked.pdf", "password-protected"),
                      ("data.zip", "no loader here reads it")]:
        assert f"{name}: {why}" in listed, answer.stderr
    assert "index " + index + ": 7 files" in answer.stderr, answer.stderr
    sentences = dict(make_sample_folder.SENTENCES, **{"tide.XHTML": "The harbour gauge is read at dawn."})
    for name, sentence in sentences.items():
        top = document_search.search(index, sentence, 1)[0][1]
        assert os.path.basename(top.metadata["source"]) == renamed.get(name, name), (name, top.content)
        assert "<" not in top.content, top.content  # a page is read as HTML, not as text

    # Nothing that could be indexed: a failure, whether nothing was readable
    # or nothing was of a family read here.
    for only in ["broken.pdf", "data.zip"]:
        alone = tmp_path / only.replace(".", "_")
        alone.mkdir()
        shutil.copy(docs / only, alone / only)
        answer = run("--index", str(tmp_path / ("index_" + only)), str(alone))
        assert answer.returncode == 1 and f"{only}: " in answer.stderr, answer.stderr


def test_the_questions_words_rank_and_none_is_query_syntax(tmp_path):
    # The lens-care chunk shares only "the" and "light" with the question;
    # the battery chunk shares six words.
    index = str(tmp_path / "index")
    make_sample_pdf.write_manual(str(tmp_path / "sample.pdf"))
    assert document_search.ingest([str(tmp_path / "sample.pdf")], index, jobs=1, chunk_size=1000,
                                  embedder=HASHED) == (1, 0)
    battery = "The battery bank carries the light for three nights"
    for question in ["how many nights can the battery bank carry the light",
                     '"battery" bank* nights: (light']:
        by_vector, by_text = document_search.rankings(index, question, 5)
        assert battery in by_text[0].content, (question, by_text[0].content)
        assert battery in document_search.search(index, question, 1)[0][1].content, question


def test_an_identifier_ranks_the_paragraph_that_defines_it_first(tmp_path):
    # Each listing names the code once in a short text, so bm25 ranks them
    # above the longer list of definitions, where the code stands alone as
    # the term above its description.
    docs, index = tmp_path / "docs", str(tmp_path / "index")
    docs.mkdir()
    codes = ["LH_OK", "LH_FUEL_LOW", "LH_LENS_DIRTY", "LH_MOTOR_STALL"]
    (docs / "codes.txt").write_text(
        "Return codes\n\n" + "The console reports the state of the light with one of these codes. " * 3 + "\n\n"
        + "\n\n".join(f"{c}\n\nMeans that the {c[3:].lower().replace('_', ' ')} condition holds; the keeper "
                      "checks the lamp room, notes the time in the ledger and calls the engineer." for c in codes))
    for name in ["lamp_start", "lamp_stop", "motor_turn"]:
        (docs / f"{name}.txt").write_text(f"{name}\n\nReturn values: LH_FUEL_LOW if the tank is low, LH_OK otherwise.\n")
    assert document_search.ingest([str(docs)], index, jobs=1, chunk_size=1000, embedder=HASHED) == (4, 0)
    by_text = document_search.rankings(index, "LH_FUEL_LOW", 5)[1]
    assert by_text[-1].metadata["source"] == "codes.txt"  # the full text's order, which the score mends
    for question in ["LH_FUEL_LOW", "when is LH_FUEL_LOW returned"]:
        top = document_search.search(index, question, 1)[0][1]
        assert top.metadata["source"] == "codes.txt", (question, top.content)
    # A question without an identifier gets nothing for it.
    assert document_search.identifiers_of("what does the fuel low code mean") == []


def test_an_index_keeps_the_embedder_it_was_made_with(tmp_path):
    docs, index = tmp_path / "docs", tmp_path / "index"
    docs.mkdir()
    make_sample_pdf.write_manual(str(docs / "a.pdf"), pages=1)
    assert run("--index", str(index), str(docs)).returncode == 0
    # An index made before the embedder was recorded was made with the hashed one.
    with contextlib.closing(sqlite3.connect(index / document_search.MANIFEST)) as db:
        db.execute("DROP TABLE settings")
        db.commit()
    for args in [("--query", "Fresnel lens"), (str(docs), "--query", "Fresnel lens")]:
        answer = run("--index", str(index), *args, embedder=None)
        assert answer.returncode == 0 and "1. a.pdf" in answer.stdout, answer.stderr
    for args in [(str(docs),), ("--query", "Fresnel lens")]:
        other = run("--index", str(index), *args, embedder="Xenova/all-MiniLM-L6-v2")
        assert other.returncode == 2 and "made with the embedder hashed" in other.stderr, other.stderr
        assert "a.pdf" not in other.stdout + other.stderr.split("error:")[0]


def test_the_model_is_fetched_once_and_its_errors_are_clear(tmp_path):
    docs = tmp_path / "docs"
    docs.mkdir()
    make_sample_pdf.write_manual(str(docs / "a.pdf"), pages=1)
    cache = tmp_path / "hub"
    env = {"HF_HUB_CACHE": str(cache)}

    first = run("--index", str(tmp_path / "first"), str(docs), "--query", "lens", embedder=None, env=env)
    assert first.returncode == 0, first.stderr
    assert "fetching the embedding model Xenova/all-MiniLM-L6-v2 (int8, 23 MB)" in first.stderr
    # Cached: offline from now on, and nothing more is said of it.
    again = run("--index", str(tmp_path / "again"), str(docs), "--query", "lens", embedder=None,
                env=dict(env, HF_HUB_OFFLINE="1"))
    assert again.returncode == 0 and "fetching" not in again.stderr, again.stderr

    (tmp_path / "not_a_model").mkdir()
    for embedder, env, says in [
            ("Xenova/all-MiniLM-L6-v2", {"HF_HUB_CACHE": str(tmp_path / "empty"), "HF_HUB_OFFLINE": "1"},
             "is not in the cache and the Hugging Face hub could not be reached"),
            (str(tmp_path / "not_a_model"), {}, "holds no model the embedder can run"),
            ("vorn-tessary-tests/no-such-model", {}, "no embedding model vorn-tessary-tests/no-such-model")]:
        index = tmp_path / ("index_" + os.path.basename(embedder))
        answer = run("--index", str(index), str(docs), embedder=embedder, env=env)
        assert answer.returncode == 2 and says in answer.stderr, (embedder, answer.stderr)
        assert "a.pdf" not in answer.stderr  # no file was read


def test_the_default_road_finds_an_answer_that_shares_no_word_with_the_question(tmp_path):
    docs = tmp_path / "docs"
    docs.mkdir()
    notes = {
        "shell.txt": "Setting IGNOREEOF keeps an interactive shell alive when an end-of-file character"
                     " arrives as the only input; its value is how many in a row are tolerated before exiting.",
        "backups.txt": "Backups are written every night to the tape drive in the basement, and the tapes"
                       " are kept for a month.",
        "cafeteria.txt": "The cafeteria serves soup on Tuesdays and fish on Fridays; the menu is pinned by the door.",
        "toner.txt": "Printer toner is ordered from the supplier when the gauge shows ten percent, and the old"
                     " cartridge goes back in its box."}
    for name, text in notes.items():
        (docs / name).write_text(text + "\n")
    question = "Ctrl-D by accident logs me out of the terminal, what stops that?"
    answer = run("--index", str(tmp_path / "index"), str(docs), "--query", question, embedder=None)
    assert answer.returncode == 0, answer.stderr
    assert answer.stdout.splitlines()[1] == "1. shell.txt", answer.stdout
    hashed = run("--index", str(tmp_path / "hashed"), str(docs), "--query", question)
    assert hashed.stdout.splitlines()[1] != "1. shell.txt", hashed.stdout  # it takes the model
