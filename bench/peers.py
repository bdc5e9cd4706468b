"""Benchmark peers from the test-only virtual environment (scripts/test-venv).

The benchmarks run with /usr/bin/python3 (Debian's packages and our built
module); the PyPI peers (pydantic 2, orjson) come from the pinned test
environment, whose site-packages join the path here. A missing peer stops
the benchmark: it never switches to another.

    from peers import require
    orjson = require("orjson")
"""
import importlib
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
_added = False


def _add_venv(first=False):
    global _added
    if _added:
        return
    _added = True
    try:
        python = subprocess.run([os.path.join(ROOT, "scripts", "test-venv")], check=True,
                                capture_output=True, text=True).stdout.strip()
        site = subprocess.run([python, "-c", "import sysconfig; print(sysconfig.get_paths()['purelib'])"],
                              check=True, capture_output=True, text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"benchmark peers: the test environment could not be made: {e}")
    if first:
        sys.path.insert(0, site)
    else:
        sys.path.append(site)


def require(name, version_prefix=None, venv_first=False):
    """Imports peer `name` (from Debian or the test environment) or exits.
    With `venv_first` the test environment's packages shadow Debian's (a
    peer pinned there whose older release Debian also ships, such as Scrapy
    and the libraries it installs); call it before importing anything else."""
    _add_venv(venv_first)
    try:
        module = importlib.import_module(name)
    except ImportError as e:
        sys.exit(f"benchmark peer {name} is missing ({e}); run scripts/test-venv")
    version = getattr(module, "__version__", getattr(module, "VERSION", ""))
    if version_prefix and not str(version).startswith(version_prefix):
        sys.exit(f"benchmark peer {name} is {version}, expected {version_prefix}*")
    return module


MANUAL_PACKAGES = ("r-doc-pdf", "gnuplot-doc", "valgrind", "octave-doc", "asymptote-doc",
                   "docbook-xsl-doc-pdf")


def manual_tree():
    """The folder holding the unpacked files of Debian's documentation
    packages with PDF manuals, fetched once with `apt-get download` into a
    cache folder (nothing installed, nothing committed)."""
    cache = os.path.join(os.path.expanduser("~"), ".cache", "vorn_tessary", "manuals")
    os.makedirs(cache, exist_ok=True)
    for name in MANUAL_PACKAGES:
        if not any(f.startswith(name + "_") for f in os.listdir(cache)):
            if subprocess.run(["apt-get", "download", name], cwd=cache, capture_output=True).returncode:
                subprocess.run(["apt-get", "update", "-qq"], check=True)
                subprocess.run(["apt-get", "download", name], cwd=cache, check=True,
                               capture_output=True)
    tree = os.path.join(cache, "tree")
    os.makedirs(tree, exist_ok=True)
    for f in sorted(os.listdir(cache)):
        done = os.path.join(tree, f".{f}.unpacked")  # a package added later is unpacked too
        if f.endswith(".deb") and not os.path.exists(done):
            subprocess.run(["dpkg-deb", "-x", os.path.join(cache, f), tree], check=True)
            open(done, "w").close()
    return tree
