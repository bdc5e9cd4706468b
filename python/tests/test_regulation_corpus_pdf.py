"""The regulation corpus rendered as PDFs loads through MuPDFLoader into
the element texts the corpus expects."""
import importlib.util
import json
import pathlib
import sys

import pytest

from vorn_tessary.loader.pdf import MuPDFLoader

CORPUS_DIR = pathlib.Path(__file__).resolve().parents[2] / "testdata" / "regulation"

pytest.importorskip("reportlab")


def _generator():
    if str(CORPUS_DIR) not in sys.path:
        sys.path.insert(0, str(CORPUS_DIR))
    module_spec = importlib.util.spec_from_file_location("corpus_generate", CORPUS_DIR / "generate.py")
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


GENERATE = _generator()


@pytest.mark.parametrize("source", GENERATE.source_paths(), ids=lambda p: p.stem)
def test_rendered_corpus_loads_to_its_element_texts(tmp_path, source):
    document, pages, elements_text, _ = GENERATE.build(source)
    pdf_path = tmp_path / document.pdf_name
    GENERATE.render_pdf(pages, pdf_path)
    expected = json.loads(elements_text)
    loaded = MuPDFLoader().load(str(pdf_path))
    got = [(e["metadata"]["page_number"], e["text"]) for e in loaded if e["structure"] != "image"]
    want = [(e["metadata"]["page_number"], e["text"]) for e in expected if e["structure"] != "image"]
    assert got == want
    assert len([e for e in loaded if e["structure"] == "image"]) == \
        len([e for e in expected if e["structure"] == "image"])
