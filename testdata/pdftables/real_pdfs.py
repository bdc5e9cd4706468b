#!/usr/bin/env python3
"""TabulaLoader against tabula-py on real PDFs that nobody here wrote.

The PDFs come from Debian's documentation and statistics packages (R's
manuals, the vignettes of R's statistics packages, gnuplot's manual: many
kinds of tables, ruled and unruled) and from tabula-py's source package on
PyPI (its own test PDFs: a statistics report, a form-like list of
donors, columns of text), unpacked into a folder of your choice and never
committed.

    py=$(scripts/test-venv)
    $py testdata/pdftables/real_pdfs.py fetch DIR
        downloads the packages with apt-get and pip and unpacks their PDFs
        under DIR;
    $py testdata/pdftables/real_pdfs.py oracle DIR [JOBS]
        asks tabula-py (oracle.py's call, page by page) for every page of
        every PDF under DIR and keeps its answers in DIR/tabula/*.json;
    PYTHONPATH=build/python $py testdata/pdftables/real_pdfs.py compare DIR [all|held-out|tuning]
        loads every PDF with our TabulaLoader and prints, against the kept
        answers, the share of tabula's tables whose grid we give equal (box
        within a point, same page) and the share of files with tabula's
        table count; the packages of HELD_OUT were never looked at while
        the extractor was written;
    $py testdata/pdftables/real_pdfs.py worker DIR [all|held-out|tuning] [JAR]
        sends every page to one tabula worker of TabulaLoader (JAR, by
        default build/python/vorn_tessary/tabula-worker.jar) and prints how
        many pages it answers with exactly tabula-py's records (method,
        box, every cell's box and text).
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
            "r-cran-car", "r-cran-quantreg", "r-cran-plm", "r-cran-aer", "gnuplot-doc", "tabula-py"]
# Of HELD_OUT, the source packages from PyPI (the others are Debian's).
PYPI = {"tabula-py": "2.10.0"}
# Files too large for a page-by-page oracle run of a few minutes.
SKIP = ("refman.pdf", "fullrefman.pdf")


def fetch(folder):
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        os.chmod(tmp, 0o755)
        debian = [p for p in TUNING + HELD_OUT if p not in PYPI]
        subprocess.run(["apt-get", "download", *debian], cwd=tmp, check=True)
        subprocess.run([sys.executable, "-m", "pip", "download", "--no-deps", "--no-binary", ":all:",
                        "-d", tmp, *(f"{p}=={v}" for p, v in PYPI.items())], check=True)
        unpacked_packages = []
        for deb in sorted(glob.glob(os.path.join(tmp, "*.deb"))):
            package = os.path.basename(deb).split("_")[0]
            unpacked = os.path.join(tmp, package)
            subprocess.run(["dpkg-deb", "-x", deb, unpacked], check=True)
            unpacked_packages.append((package, unpacked))
        for package in PYPI:
            [sdist] = glob.glob(os.path.join(tmp, package.replace("-", "_") + "-*.tar.gz"))
            unpacked = os.path.join(tmp, package)
            os.makedirs(unpacked)
            subprocess.run(["tar", "xzf", sdist, "-C", unpacked], check=True)
            unpacked_packages.append((package, unpacked))
        for package, unpacked in unpacked_packages:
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


def worker(folder, which, jar):
    """Every page of every PDF asked of one worker, its records compared
    with tabula-py's kept ones exactly."""
    files = [p for p in pdfs(folder, which) if os.path.exists(cache_path(folder, p))]
    requests = []
    for path in files:
        with open(cache_path(folder, path)) as f:
            pages = json.load(f)["pages"]
        requests += [(path, p, records) for p, records in enumerate(pages, 1)]
    proc = subprocess.Popen(["java", "-Djava.awt.headless=true",
                             "-Dorg.slf4j.simpleLogger.defaultLogLevel=off",
                             "-Dorg.apache.commons.logging.Log=org.apache.commons.logging.impl.NoOpLog",
                             "-jar", jar, "--threads", str(len(os.sched_getaffinity(0)))],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    for i, (path, page, _) in enumerate(requests):
        proc.stdin.write(json.dumps({"id": i, "file": path, "page": page}) + "\n")
    proc.stdin.flush()
    same = tables = same_tables = 0
    for _ in requests:
        answer = json.loads(proc.stdout.readline())
        path, page, theirs = requests[answer["id"]]
        ours = answer.get("tables")
        tables += len(theirs)
        if ours == theirs:
            same += 1
            same_tables += len(theirs)
        else:
            print(f"{os.path.relpath(path, folder)} page {page}: "
                  f"{answer.get('error') or 'records differ'}")
    proc.stdin.close()
    proc.wait()
    print(f"{which}: {same} of {len(requests)} pages of {len(files)} files answered with tabula-py's "
          f"records exactly ({same_tables} of {tables} tables)")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "fetch":
        fetch(sys.argv[2])
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "oracle":
        run_oracle(sys.argv[2], int(sys.argv[3]) if len(sys.argv) == 4 else 3)
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "compare":
        compare(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "all")
    elif len(sys.argv) in (3, 4, 5) and sys.argv[1] == "worker":
        worker(sys.argv[2], sys.argv[3] if len(sys.argv) >= 4 else "all",
               sys.argv[4] if len(sys.argv) == 5 else
               os.path.join(HERE, "..", "..", "build", "python", "vorn_tessary", "tabula-worker.jar"))
    else:
        sys.exit(__doc__)
