"""The regulation test corpus stays consistent with its sources and covers every structure tag
and legal-text pattern family."""

import importlib.util
import json
import pathlib
import subprocess
import sys
import textwrap

import pytest

CORPUS_DIR = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "regulation"


def load(module_name, file_name):
    # Loaded by path under a private name: "coverage" would clash with the coverage tool.
    if str(CORPUS_DIR) not in sys.path:
        sys.path.insert(0, str(CORPUS_DIR))
    module_spec = importlib.util.spec_from_file_location(module_name, CORPUS_DIR / file_name)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


generate = load("regulation_corpus_generate", "generate.py")
coverage = load("regulation_corpus_coverage", "coverage.py")

SOURCES = generate.source_paths()

METADATA_BLOCK = "---\n" + "".join(
    f"{key}: null\n" for key in generate.DOCUMENT_METADATA_KEYS) + "---\n"


@pytest.mark.parametrize("source", SOURCES, ids=[path.stem for path in SOURCES])
def test_generated_files_are_what_the_generator_makes_of_the_source(source):
    _, _, elements_text, expected_text = generate.build(source)
    elements_path, expected_path = generate.generated_paths(source.stem)
    assert elements_path.read_text(encoding="utf-8") == elements_text
    assert expected_path.read_text(encoding="utf-8") == expected_text


def test_every_generated_file_has_its_source():
    generated = {path.name for path in generate.GENERATED_DIR.iterdir()}
    from_sources = {path.name for source in SOURCES for path in generate.generated_paths(source.stem)}
    assert generated == from_sources


def test_expectations_hold_one_known_tag_list_per_element():
    for source in SOURCES:
        elements_path, expected_path = generate.generated_paths(source.stem)
        elements = json.loads(elements_path.read_text(encoding="utf-8"))
        expected = json.loads(expected_path.read_text(encoding="utf-8"))
        assert list(expected["document_metadata"]) == list(generate.DOCUMENT_METADATA_KEYS)
        assert len(expected["regulation_structures"]) == len(elements), source.stem
        for tags in expected["regulation_structures"]:
            assert tags and set(tags) <= set(generate.REGULATION_STRUCTURES), (source.stem, tags)


def test_corpus_covers_every_tag_and_pattern_family():
    missing_tags, missing_patterns = coverage.gaps(coverage.load_corpus())
    assert missing_tags == []
    assert missing_patterns == []


@pytest.mark.parametrize("body, message", [
    ("chapter_heading BAB I\n", "unknown structure tag"),
    ("body:bold Pasal 1\n", "unknown style"),
    ("body Pasal  1\n", "single spaces"),
    ("chapter_title " + "PENYELENGGARAAN ARSIP DIGITAL " * 3 + "\n", "too wide"),
    ("body:image [image_other_p1]\n", "must read [image_"),
])
def test_malformed_sources_are_refused(tmp_path, body, message):
    path = tmp_path / "broken.txt"
    path.write_text(METADATA_BLOCK + body, encoding="utf-8")
    with pytest.raises(generate.SourceError, match=message.replace("[", r"\[")):
        generate.build(path)


def test_element_lists_are_built_without_pdf_libraries():
    script = textwrap.dedent(f"""
        import sys
        sys.modules["reportlab"] = None
        sys.modules["fitz"] = None
        sys.path.insert(0, {str(CORPUS_DIR)!r})
        import generate
        for path in generate.source_paths():
            generate.build(path)
    """)
    subprocess.run([sys.executable, "-c", script], check=True)
