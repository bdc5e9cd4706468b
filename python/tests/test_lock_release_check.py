"""scripts/check-layers refuses binding code that gives up or takes the
interpreter lock by hand: a small tree with one binding file per way of
releasing or taking it, checked as the repository is."""
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHECK = ROOT / "scripts" / "check-layers"
RELEASES = ROOT / "scripts" / "lock-releases.txt"
ACQUIRES = ROOT / "scripts" / "lock-acquires.txt"


def problems(tmp_path, files):
    for name, code in files.items():
        path = tmp_path / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(code)
    run = subprocess.run([sys.executable, str(CHECK), "--root", str(tmp_path)],
                         capture_output=True, text=True)
    return run.returncode, run.stderr


def allowed_files():
    """The allowance lists' files with as many releases and acquires as each
    may have."""
    files = {}
    for allowances, use in [(RELEASES, "void f() { ReleaseGil nogil; }\n"),
                            (ACQUIRES, "void g() { AcquireGil gil; }\n")]:
        for line in allowances.read_text().splitlines():
            if line.strip() and not line.startswith("#"):
                name, places, _ = line.split(None, 2)
                files[name] = files.get(name, "") + use * int(places)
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


@pytest.mark.parametrize("code", [
    "void f() { AcquireGil gil; call(); }",
    "void f() { AcquireGil held{}; }",
    "void f() { std::optional<AcquireGil> gil; gil.emplace(); }",
    "void f() { py::gil_scoped_acquire gil; }",
    'm.def("f", &f, py::call_guard<py::gil_scoped_acquire>());',
    "void f() { PyGILState_STATE s = PyGILState_Ensure(); call(); PyGILState_Release(s); }",
    "void f(PyThreadState* s) { PyEval_AcquireThread(s); }",
    "void f(PyThreadState* s) { PyEval_RestoreThread(s); }",
])
def test_a_hand_acquire_in_the_binding_is_refused(tmp_path, code):
    rc, err = problems(tmp_path, {**allowed_files(), "python/bind/hand.cc": code + "\n"})
    assert rc == 1
    assert "python/bind/hand.cc: takes the interpreter lock by hand (line 1)" in err
    assert "gives up" not in err


def test_the_helpers_comments_and_texts_are_not_releases_or_acquires(tmp_path):
    rc, err = problems(tmp_path, {**allowed_files(), "python/bind/fine.cc": (
        "// ReleaseGil nogil; is what without_gil does, AcquireGil gil; what with_gil does\n"
        "/* py::gil_scoped_release\n   Py_BEGIN_ALLOW_THREADS py::gil_scoped_acquire */\n"
        'const char* doc = "ReleaseGil nogil; AcquireGil gil;";\n'
        "auto n = without_gil([](int k) { return k; }, 1);\n"
        "ReleaseGil::ReleaseGil() = default;\n"
        "auto m = with_gil([] { return 2; });\n"
        "class AcquireGil {\n public:\n  AcquireGil();\n  AcquireGil(const AcquireGil&) = delete;\n};\n"
        "AcquireGil::AcquireGil() = default;\n")})
    assert (rc, err) == (0, "")


@pytest.mark.parametrize("path, use, message", [
    # common.h keeps its two acquires and loses its release, then the reverse.
    ("python/bind/common.h", "void g() { AcquireGil gil; }\n" * 2, "allowed 1 lock releases but has 0"),
    ("python/bind/common.h", "void f() { ReleaseGil nogil; }\n", "allowed 2 lock acquires but has 0"),
])
def test_an_allowance_beyond_what_a_file_uses_must_be_lowered(tmp_path, path, use, message):
    files = allowed_files()
    files[path] = use
    rc, err = problems(tmp_path, files)
    assert rc == 1
    assert f"{path}: {message}" in err
