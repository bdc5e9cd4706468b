#!/usr/bin/env python3
"""TabulaLoader against tabula-py on real PDFs that nobody here wrote.

The PDFs come from Debian's documentation and statistics packages (R's
manuals, the vignettes of R's statistics packages, gnuplot's manual: many
kinds of tables, ruled and unruled), unpacked into a folder of your choice
and never committed.

    py=$(scripts/test-venv)
    $py testdata/pdftables/real_pdfs.py fetch DIR
        downloads the packages with apt-get and unpacks their PDFs under DIR;
    $py testdata/pdftables/real_pdfs.py oracle DIR [JOBS]
        asks tabula-py (oracle.py's call, page by page) for every page of
        every PDF under DIR and keeps its answers in DIR/tabula/*.json;
    PYTHONPATH=build/python $py testdata/pdftables/real_pdfs.py compare DIR [all|held-out|tuning]
        loads every PDF with our TabulaLoader and prints, against the kept
        answers, the share of tabula's tables whose grid we give equal (box
        within a point, same page) and the share of files with tabula's
        table count; the packages of HELD_OUT were never looked at while
        the extractor was written.
"""
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ProcessPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

TUNING = ["r-cran-xtable", "r-cran-survival", "r-doc-pdf"]
HELD_OUT = ["r-cran-zoo", "r-cran-vcd", "r-cran-sandwich", "r-cran-lmtest", "r-cran-strucchange",
            "r-cran-car", "r-cran-quantreg", "r-cran-plm", "r-cran-aer", "gnuplot-doc"]
# Files too large for a page-by-page oracle run of a few minutes.
SKIP = ("refman.pdf", "fullrefman.pdf")


def fetch(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        subprocess.run(["apt-get", "download", *TUNING, *HELD_OUT], cwd=tmp, check=True)
        for deb in sorted(glob.glob(os.path.join(tmp, "*.deb"))):
            package = os.path.basename(deb).split("_")[0]
            unpacked = os.path.join(tmp, package)
            subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
            target = os.path.join(folder, package)
            os.makedirs(target, exist_ok=True)
            for pdf in glob.glob(os.path.join(unpacked, "**", "*.pdf"), recursive=True):
                if os.path.basename(pdf) not in SKIP:
                    os.replace(pdf, os.path.join(target, os.path.basename(pdf)))
    print("PDFs:", len(pdfs(folder)))


def pdfs(folder, which="all"):
    packages = {"all": TUNING + HELD_OUT, "held-out": HELD_OUT, "tuning": TUNING}[which]
    out = []
    for package in packages:
        out += sorted(glob.glob(os.path.join(folder, package, "*.pdf")))
    return out


def cache_path(folder, path):
    key = hashlib.sha1(os.path.relpath(path, folder).encode()).hexdigest()[:16]
    return os.path.join(folder, "tabula", key + ".json")


def tabula_file(args):
    folder, path = args
    out = cache_path(folder, path)
    if os.path.exists(out):
        return path
    import pdfplumber
    import oracle
    with pdfplumber.open(path) as pdf:
        count = len(pdf.pages)
    pages = [oracle.tabula_tables(path, p) for p in range(1, count + 1)]
    with open(out + ".tmp", "w") as f:
        json.dump({"file": os.path.relpath(path, folder), "pages": pages}, f)
    os.replace(out + ".tmp", out)
    return path


def run_oracle(folder, jobs):
    os.makedirs(os.path.join(folder, "tabula"), exist_ok=True)
    # The largest files first, so the pool ends together.
    todo = sorted(pdfs(folder), key=os.path.getsize, reverse=True)
    with ProcessPoolExecutor(jobs) as pool:
        for path in pool.map(tabula_file, [(folder, p) for p in todo]):
            print("tabula:", os.path.relpath(path, folder), flush=True)


def theirs_of(folder, path):
    import oracle
    with open(cache_path(folder, path)) as f:
        pages = json.load(f)["pages"]
    out = []
    for p, records in enumerate(pages, 1):
        for t in records:
            grid = oracle.tabula_grid(t)
            if grid:
                out.append({"page_number": p, "raw_table": grid,
                            "box": [t["left"], t["right"], t["bottom"], t["top"]]})
    return out


def close(ours, theirs):
    return all(abs(a - round(b)) <= 1 for a, b in zip(ours, theirs))


def compare(folder, which):
    from vorn_tessary.loader.pdf import TabulaLoader
    loader = TabulaLoader()
    tables = equal = files = same_count = 0
    for path in pdfs(folder, which):
        if not os.path.exists(cache_path(folder, path)):
            continue
        theirs = theirs_of(folder, path)
        ours = [e["metadata"] for e in loader.load(path)]
        matched = 0
        for t in theirs:
            if any(o["page_number"] == t["page_number"] and o["raw_table"] == t["raw_table"]
                   and close(o["coordinates"], t["box"]) for o in ours):
                matched += 1
        files += 1
        same_count += len(ours) == len(theirs)
        tables += len(theirs)
        equal += matched
        if matched != len(theirs) or len(ours) != len(theirs):
            print(f"{os.path.relpath(path, folder)}: {matched} of {len(theirs)} equal "
                  f"(ours {len(ours)})")
    share = 100.0 * equal / tables if tables else 100.0
    count_share = 100.0 * same_count / files if files else 100.0
    print(f"{which}: {equal} of {tables} tables equal ({share:.1f}%); "
          f"{same_count} of {files} files with tabula's table count ({count_share:.1f}%)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "fetch":
        fetch(sys.argv[2])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "oracle":
        run_oracle(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 3)
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "all")
    else:
        sys.exit(__doc__)
