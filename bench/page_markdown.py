#!/usr/bin/python3
"""Page Markdown (the `markdown` of the crawler's page records): ours against
html-to-markdown's convert_to_markdown (heading_style "atx"; pinned in
scripts/test-requirements.txt), and against an earlier build of ours.

The pages are real documents: the HTML manuals that Debian's documentation
packages install under /usr/share/doc (scripts/install-deps installs the
packages; none is committed). Ours and the peer are first checked to give
the same words in the same order for each page (the Markdown marks around
them may differ: ours is an equivalent converter, not a copy); a page where
they do not is named and left out of the timing. Then the two sides
alternate round by round (bench/paired.py) and the paired ratios (peer time /
our time) are printed as min / median / max: one thread of ours against one
Python process, this process pinned to one core; then every core, ours on as
many threads against the peer on as many processes.

With --before PATH (the python folder of an earlier build, such as ../before/build/python)
the same pages also go through that build's converter and ours, each in its
own child process pinned to one core, alternating; the ratios are that
build's time / ours. Since a busy machine moves those times by half, the
instructions each build runs inside the converter over one pass are also
counted (valgrind's callgrind), which the load does not move.

    PYTHONPATH=build/python /usr/bin/python3 bench/page_markdown.py [--before ../before/build/python]
"""
import argparse
import glob
import json
import os
import re
import sys
import tempfile
import warnings

from builds import build_instructions, build_ratios, this_build
from cores import threads_vs_processes
from paired import one_core, paired_ratios, report
from peers import require

h2m = require("html_to_markdown")
warnings.simplefilter("ignore")  # bs4's notes on XHTML pages
from vorn_tessary._native import downloader_html as downloader  # noqa: E402

MIN_PAGES = 20
WORD = re.compile(r"[^\W_]+")


def pages(limit=240):
    paths = sorted(p for p in glob.glob("/usr/share/doc/**/*.html", recursive=True)
                   if os.path.isfile(p) and os.path.getsize(p) > 2000)[:limit]
    if len(paths) < MIN_PAGES:
        sys.exit(f"page_markdown: only {len(paths)} HTML manuals under /usr/share/doc; run scripts/install-deps")
    out = []
    for p in paths:
        with open(p, "rb") as f:
            out.append((p, f.read().decode("utf-8", "replace")))
    return out


def ours(html):
    return downloader.html_to_markdown(html)


def peer(html):
    return h2m.convert_to_markdown(html, heading_style="atx")


COMMENT = re.compile(r"<!--.*?-->", re.S)
TARGET = re.compile(r"\]\([^)]*\)")


def words(markdown):
    # The page's words: not the head's metadata comment the peer puts first, nor link and image targets.
    return WORD.findall(TARGET.sub("]", COMMENT.sub("", markdown)).replace("\\", ""))


def agreeing(docs):
    kept, left_out = [], []
    for path, html in docs:
        (kept if words(ours(html)) == words(peer(html)) else left_out).append((path, html))
    return kept, left_out


def _run_all(fn, htmls):
    for h in htmls:
        fn(h)


def _ours_share(htmls):
    _run_all(ours, htmls)


def _peer_share(htmls):
    _run_all(peer, htmls)


CHILD = r"""
import json, os, sys, time
os.sched_setaffinity(0, {int(sys.argv[1])})
from vorn_tessary._native import downloader_html
htmls = [open(p, "rb").read().decode("utf-8", "replace") for p in json.load(open(sys.argv[2]))]
for h in htmls:
    downloader_html.html_to_markdown(h)
start = time.process_time()  # CPU time: waits for a busy core are not the build's
for _ in range(int(sys.argv[3]) if len(sys.argv) > 3 else 3):  # 0: the warm-up pass alone
    for h in htmls:
        downloader_html.html_to_markdown(h)
print(time.process_time() - start)
"""


def before_after(before, paths):
    """Paired ratios of time, and the instructions of one pass of each build."""
    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as f:
        json.dump(paths, f)
    try:
        return (build_ratios(before, this_build(), CHILD, [f.name]),
                build_instructions(before, this_build(), CHILD, [f.name, "0"],
                                   "vorn_tessary::downloader::html::html_to_markdown*"))
    finally:
        os.unlink(f.name)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--before", help="python folder of an earlier build to pair ours against")
    a = ap.parse_args(argv)
    docs = pages()
    kept, left_out = agreeing(docs)
    size = sum(len(h) for _, h in kept)
    print(f"page Markdown: {len(kept)} of {len(docs)} Debian HTML manuals ({size / 1e6:.1f} MB) give the same "
          f"words through ours and html-to-markdown {h2m.__version__ if hasattr(h2m, '__version__') else ''}")
    for path, _ in left_out:
        print(f"  left out (words differ): {path}")
    htmls = [h for _, h in kept]
    with one_core():
        _run_all(ours, htmls)
        _run_all(peer, htmls)
        r = paired_ratios(lambda: _run_all(ours, htmls), lambda: _run_all(peer, htmls), rounds=5)
    print(report("ours 1 thread vs html-to-markdown 1 process, one core", r))
    n, r = threads_vs_processes(_ours_share, _peer_share, htmls)
    print(report(f"ours {n} threads vs html-to-markdown {n} processes, all cores", r))
    if a.before:
        r, (theirs, mine) = before_after(a.before, [p for p, _ in docs])
        print(report(f"ours 1 process vs {a.before} 1 process (its time / ours), one core, all "
                     f"{len(docs)} pages", r))
        print(f"  instructions of one pass over all {len(docs)} pages (callgrind): {a.before} {theirs:,}, "
              f"ours {mine:,}: x{theirs / mine:.3f}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
