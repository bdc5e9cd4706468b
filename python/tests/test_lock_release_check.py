"""scripts/check-layers refuses binding code that gives up the interpreter
lock by hand: a small tree with one binding file per way of releasing it,
checked as the repository is."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers"
ALLOWED = ROOT / "scripts" / "lock-releases.txt"


def problems(tmp_path, files):
    for name, code in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(code)
    run = subprocess.run([sys.executable, str(CHECK), "--root", str(tmp_path)],
                         capture_output=True, text=True)
    return run.returncode, run.stderr


def allowed_files():
    """The allowance list's files with as many releases as each may have."""
    files = {}
    for line in ALLOWED.read_text().splitlines():
        if line.strip() and not line.startswith("#"):
            name, places, _ = line.split(None, 2)
            files[name] = "void f() { ReleaseGil nogil; }\n" * int(places)
    return files


@pytest.mark.parametrize("code", [
    "void f() { ReleaseGil nogil; work(); }",
    "void f() { ReleaseGil release{}; }",
    "void f() { std::optional<ReleaseGil> nogil; nogil.emplace(); }",
    "void f() { py::gil_scoped_release nogil; }",
    'm.def("f", &f, py::call_guard<py::gil_scoped_release>());',
    "void f() { Py_BEGIN_ALLOW_THREADS work(); Py_END_ALLOW_THREADS }",
    "void f() { PyThreadState* s = PyEval_SaveThread(); work(); PyEval_RestoreThread(s); }",
])
def test_a_hand_release_in_the_binding_is_refused(tmp_path, code):
    rc, err = problems(tmp_path, {**allowed_files(), "python/bind/hand.cc": code + "\n"})
    assert rc == 1
    assert "python/bind/hand.cc: gives up the interpreter lock by hand (line 1)" in err


def test_the_helpers_comments_and_texts_are_not_releases(tmp_path):
    rc, err = problems(tmp_path, {**allowed_files(), "python/bind/fine.cc": (
        "// ReleaseGil nogil; is what without_gil does\n"
        "/* py::gil_scoped_release\n   Py_BEGIN_ALLOW_THREADS */\n"
        'const char* doc = "ReleaseGil nogil;";\n'
        "auto n = without_gil([](int k) { return k; }, 1);\n"
        "ReleaseGil::ReleaseGil() = default;\n")})
    assert (rc, err) == (0, "")


def test_an_allowance_beyond_what_a_file_uses_must_be_lowered(tmp_path):
    files = allowed_files()
    files["python/bind/common.h"] = ""
    rc, err = problems(tmp_path, files)
    assert rc == 1
    assert "python/bind/common.h: allowed 1 lock releases but has 0" in err
