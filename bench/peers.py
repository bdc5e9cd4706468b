"""Benchmark peers from the test-only virtual environment (scripts/test-venv).

The benchmarks run with /usr/bin/python3 (Debian's packages and our built
module); the PyPI peers (pydantic 2, orjson) come from the pinned test
environment, whose site-packages join the path here. A missing peer stops
the benchmark: it never switches to another.

    from peers import require
    orjson = require("orjson")
"""
import gzip
import importlib
import os
import shutil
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


_OWN_TEXT_MARKDOWN = []


def peer_markdown(df, index=True):
    """pandas' to_markdown as a user calls it (tabulate reading numbers),
    but each cell printed as its own text, as our tables keep it
    (testdata/table_render/markdown_oracle.py)."""
    if not _OWN_TEXT_MARKDOWN:
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                        "testdata", "table_render"))
        from markdown_oracle import own_text_markdown
        _OWN_TEXT_MARKDOWN.append(own_text_markdown)
    return _OWN_TEXT_MARKDOWN[0](df, index)


MANUAL_PACKAGES = ("r-doc-pdf", "gnuplot-doc", "valgrind", "octave-doc", "asymptote-doc",
                   "docbook-xsl-doc-pdf")
# Documentation in Chinese, Japanese and Korean (CJK fonts, CMaps), kept in
# a tree of its own so that the road's folder stays the manuals above.
CJK_MANUAL_PACKAGES = ("debian-edu-doc-ja", "debian-edu-doc-zh-cn", "texlive-lang-cjk",
                       "texlive-lang-chinese")


def manual_tree(packages=MANUAL_PACKAGES):
    """The folder holding the unpacked files of Debian's documentation
    packages with PDF manuals, fetched once with `apt-get download` into a
    cache folder (nothing installed, nothing committed)."""
    cache = os.path.join(os.path.expanduser("~"), ".cache", "vorn_tessary", "manuals")
    os.makedirs(cache, exist_ok=True)
    for name in packages:
        if not any(f.startswith(name + "_") for f in os.listdir(cache)):
            if subprocess.run(["apt-get", "download", name], cwd=cache, capture_output=True).returncode:
                subprocess.run(["apt-get", "update", "-qq"], check=True)
                subprocess.run(["apt-get", "download", name], cwd=cache, check=True,
                               capture_output=True)
    tree = os.path.join(cache, "tree" if packages == MANUAL_PACKAGES else "tree-cjk")
    os.makedirs(tree, exist_ok=True)
    for f in sorted(os.listdir(cache)):
        done = os.path.join(tree, f".{f}.unpacked")  # a package added later is unpacked too
        if (f.endswith(".deb") and f.split("_")[0] in packages
                and not os.path.exists(done)):
            subprocess.run(["dpkg-deb", "-x", os.path.join(cache, f), tree], check=True)
            open(done, "w").close()
    # Debian ships some manuals compressed (reference.pdf.gz): each is
    # unpacked beside itself once, and renamed into place, so that a reader
    # started at the same time never reads half a file.
    for root, _, files in os.walk(tree):
        for name in files:
            full = os.path.join(root, name)
            if (name.endswith(".pdf.gz") and not os.path.islink(full)
                    and not os.path.exists(full[:-3])):
                part = f"{full[:-3]}.part-{os.getpid()}"
                with gzip.open(full) as src, open(part, "wb") as dst:
                    shutil.copyfileobj(src, dst)
                os.replace(part, full[:-3])
    return tree


if __name__ == "__main__":
    # `python3 bench/peers.py manuals`: fetches the manuals, prints their folder.
    # `manuals cjk`: the Chinese, Japanese and Korean ones.
    if sys.argv[1:] == ["manuals"]:
        print(manual_tree())
    elif sys.argv[1:] == ["manuals", "cjk"]:
        print(manual_tree(CJK_MANUAL_PACKAGES))
    else:
        sys.exit("usage: bench/peers.py manuals [cjk]")
