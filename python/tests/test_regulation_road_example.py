"""The host program examples/regulation_graph_road.py on the two sample
regulations its README command writes: each one's identity, chapters and
articles, the articles the amendment changes, what each amends, rests on or
revokes; a PDF that is no regulation is named as such, and one that is
missing or cannot be read is named in one line with its reason; each stores
nothing and makes the exit status 1."""
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLES = os.path.join(ROOT, "examples")
pytest.importorskip("reportlab")
sys.path.insert(0, EXAMPLES)
import make_sample_pdf  # noqa: E402
import make_sample_regulation  # noqa: E402


def test_sample_regulations_are_read_back_and_a_manual_is_no_regulation(tmp_path):
    base, amendment = make_sample_regulation.write_regulations(tmp_path)
    manual = tmp_path / "manual.pdf"
    make_sample_pdf.write_manual(str(manual), pages=2)
    junk = tmp_path / "junk.pdf"
    junk.write_text("no PDF at all")
    graph = tmp_path / "graph.db"
    answer = subprocess.run([sys.executable, os.path.join(EXAMPLES, "regulation_graph_road.py"), str(graph),
                             str(tmp_path / "missing.pdf"), str(base), str(junk), str(amendment), str(manual)],
                            capture_output=True, text=True, timeout=300,
                            env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
    assert answer.returncode == 1, answer.stderr
    assert "not a regulation: manual.pdf" in answer.stderr
    unread = [line for line in answer.stderr.splitlines() if "missing.pdf" in line or "junk.pdf" in line]
    assert unread == [f"cannot read {tmp_path / 'missing.pdf'}: no such file",
                      f"cannot read {junk}: FileDataError: no objects found"], answer.stderr
    assert "Traceback" not in answer.stderr
    out = answer.stdout
    for line in ["Permen URUSAN KEARSIPAN 3/2022: Permen number 3/2022, year 2022",
                 "  about: KLASIFIKASI ARSIP DINAMIS",
                 "  signed 2022-05-09, enacted 2022-05-11, in force 2022-05-11",
                 "  chapters: 1 KETENTUAN UMUM; 2 PENYUSUNAN KLASIFIKASI; 3 PENGGUNAAN KLASIFIKASI; "
                 "4 KETENTUAN PENUTUP",
                 "  articles: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14",
                 "  rests on: UU 8/2019, Perpres 88/2020",
                 "  revokes: Permen URUSAN KEARSIPAN 5/2015",
                 "  changes in Permen URUSAN KEARSIPAN 3/2022: Pasal 1 (update), Pasal 6A (insert), "
                 "Pasal 8 (delete), Pasal 10A (insert), Pasal 10B (insert), Pasal 12 (update), Pasal 12A (insert)",
                 "  amends: Permen URUSAN KEARSIPAN 3/2022"]:
        assert line + "\n" in out, out
    assert "manual" not in out
