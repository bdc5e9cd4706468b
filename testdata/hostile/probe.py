#!/usr/bin/env python3
"""Runs every PDF loader over the given files, each load in its own child
process with a time and memory limit, and prints one line per (file,
loader): the outcome (elements, error class) or the crash/hang.

    PYTHONPATH=build/python /usr/bin/python3 testdata/hostile/probe.py testdata/hostile/*.pdf

Not part of the test suite: a tool for looking at hostile input by hand.
"""
import os
import resource
import subprocess
import sys
import time

LOADERS = ["PDFMinerLoader", "PDFMinerWordLoader", "MuPDFLoader", "MuPDFSpanLoader",
           "PDFPageLoader"]

CHILD = r"""
import sys
from vorn_tessary.loader import pdf
loader = getattr(pdf, sys.argv[1])()
try:
    out = loader.load(sys.argv[2])
    print("ok", len(out))
except Exception as e:
    print("raised", type(e).__name__, str(e)[:120].replace("\n", " "))
"""


def limit(mem_mb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (mem_mb << 20, mem_mb << 20))
    return apply


def run(loader, path, timeout=60, mem_mb=4096):
    start = time.monotonic()
    try:
        p = subprocess.run([sys.executable, "-c", CHILD, loader, path], capture_output=True,
                           text=True, timeout=timeout, preexec_fn=limit(mem_mb))
    except subprocess.TimeoutExpired:
        return f"HANG >{timeout}s", time.monotonic() - start
    took = time.monotonic() - start
    if p.returncode < 0:
        return f"CRASH signal {-p.returncode}", took
    if p.returncode != 0:
        tail = (p.stderr.strip().splitlines() or ["?"])[-1]
        return f"FAILED rc={p.returncode} {tail[:120]}", took
    return p.stdout.strip(), took


def main():
    timeout = float(os.environ.get("PROBE_TIMEOUT", "60"))
    loaders = os.environ.get("PROBE_LOADERS", ",".join(LOADERS)).split(",")
    for path in sys.argv[1:]:
        for loader in loaders:
            outcome, took = run(loader, path, timeout)
            print(f"{os.path.basename(path):24s} {loader:19s} {took:6.1f}s {outcome}", flush=True)


if __name__ == "__main__":
    main()
