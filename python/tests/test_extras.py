"""Optional extras: each is its own module, loaded the first time a
component needs it; importing the package loads none, and a missing system
library fails only that component with MissingDependencyError naming the
extra. Shown with the test-only extra "demo", whose stand-in system library
(build/testlib) is found only through LD_LIBRARY_PATH."""
import os
import pkgutil
import subprocess
import sys
import textwrap

import vorn_tessary

BUILD = os.path.dirname(os.path.dirname(vorn_tessary.__file__))
# VT_TESTLIB points there when the package was pip-installed.
TESTLIB = os.environ.get("VT_TESTLIB") or os.path.join(os.path.dirname(BUILD), "testlib")

SCRIPT = textwrap.dedent("""
    import importlib, pkgutil, sys
    import vorn_tessary
    for info in pkgutil.walk_packages(vorn_tessary.__path__, "vorn_tessary."):
        importlib.import_module(info.name)
    from vorn_tessary import _native

    def extras_mapped():
        return sorted({line.split("/")[-1].strip() for line in open("/proc/self/maps")
                       if "libvt_extra_" in line})

    print("after import:", extras_mapped())
    try:
        print("answer:", _native._testing.demo_extra_answer())
    except ImportError as e:
        print("missing:", type(e).__name__, e.code, str(e))
    print("after use:", extras_mapped())
""")


def run(with_library):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
    env.pop("LD_LIBRARY_PATH", None)
    if with_library:
        env["LD_LIBRARY_PATH"] = TESTLIB
    out = subprocess.run([sys.executable, "-c", SCRIPT], env=env, capture_output=True,
                         text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    return out.stdout.splitlines()


def test_an_extra_loads_on_first_use_only():
    lines = run(with_library=True)
    assert lines == ["after import: []", "answer: 42", "after use: ['libvt_extra_demo.so']"]


def test_a_missing_library_fails_only_the_component_that_needs_it():
    before, missing, after = run(with_library=False)
    assert before == "after import: []"
    assert missing.startswith("missing: MissingDependencyError VORN-KRV-MISSING-DEPENDENCY ")
    assert 'vorn-tessary[demo]' in missing and "libvt_demo_dep.so" in missing
    assert after == "after use: []"
