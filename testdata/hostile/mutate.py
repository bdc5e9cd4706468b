#!/usr/bin/env python3
"""A bounded mutation run of the PDF loaders: mutants of the fixtures in this
folder (bytes flipped, runs repeated or cut, numbers swapped for huge or
negative ones, streams spliced between files) are loaded by every PDF loader
in a child process with a time and memory limit. Crashes, hangs and errors
other than the loaders' coded errors are reported, with the mutant kept.

    PYTHONPATH=build/python /usr/bin/python3 testdata/hostile/mutate.py --minutes 10 --out /tmp/mutants

Not part of the test suite.
"""
import argparse
import glob
import os
import random
import re
import resource
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LOADERS = ["PDFMinerLoader", "MuPDFLoader", "PDFPageLoader", "PDFMinerWordLoader",
           "MuPDFSpanLoader"]
# What a loader may answer for a file it cannot or will not read.
EXPECTED = {"InvalidFileError", "ImageTooLargeError"}

CHILD = r"""
import sys
from vorn_tessary.loader import pdf
path = sys.argv[1]
for name in sys.argv[2:]:
    try:
        getattr(pdf, name)().load(path)
        print(name, "ok", flush=True)
    except Exception as e:
        print(name, type(e).__name__, flush=True)
"""

NUMBERS = [b"0", b"-1", b"2147483647", b"4294967296", b"99999999999", b"1e38", b"-2147483648",
           b"100000000", b"3.4e38", b"65535"]


def mutate(data, others, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(7)
        if not data:
            break
        i = rng.randrange(len(data))
        if kind == 0:  # flip bytes
            for k in range(rng.randint(1, 8)):
                if i + k < len(data):
                    data[i + k] ^= 1 << rng.randrange(8)
        elif kind == 1:  # cut a run
            del data[i:i + rng.randint(1, 64)]
        elif kind == 2:  # repeat a run
            run = data[i:i + rng.randint(1, 32)]
            data[i:i] = run * rng.randint(2, 200)
        elif kind == 3:  # swap a number for an extreme one
            nums = [m.span() for m in re.finditer(rb"-?\d+(?:\.\d+)?", data)]
            if nums:
                a, b = rng.choice(nums)
                data[a:b] = rng.choice(NUMBERS)
        elif kind == 4:  # splice in a piece of another fixture
            other = rng.choice(others)
            j = rng.randrange(len(other))
            data[i:i] = other[j:j + rng.randint(16, 512)]
        elif kind == 5:  # truncate
            del data[rng.randint(len(data) // 2, len(data)):]
        else:  # duplicate a keyword's neighbourhood
            words = [m.start() for m in re.finditer(rb"\b(?:Do|Tj|TJ|obj|Kids|R)\b", data)]
            if words:
                j = rng.choice(words)
                data[j:j] = data[max(0, j - 16):j + 16] * rng.randint(2, 50)
    return bytes(data)


def limit(mem_mb):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (mem_mb << 20, mem_mb << 20))
    return apply


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    ap.add_argument("--out", default="/tmp/vt_mutants")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--mem-mb", type=int, default=4096)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    seeds = [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(HERE, "*.pdf")))]
    seeds += [open(p, "rb").read() for p in sorted(glob.glob(os.path.join(HERE, "..", "pdf", "*.pdf")))][:20]
    seeds = [s for s in seeds if s]
    rng = random.Random(args.seed)
    deadline = time.monotonic() + args.minutes * 60
    runs = findings = 0
    outcomes = {}
    while time.monotonic() < deadline:
        mutant = mutate(rng.choice(seeds), seeds, rng)
        path = os.path.join(args.out, "current.pdf")
        with open(path, "wb") as f:
            f.write(mutant)
        start = time.monotonic()
        try:
            p = subprocess.run([sys.executable, "-c", CHILD, path] + LOADERS, capture_output=True,
                               text=True, timeout=args.timeout, preexec_fn=limit(args.mem_mb))
            problem = None
            if p.returncode != 0:
                problem = f"exit {p.returncode}: {(p.stderr.strip().splitlines() or ['?'])[-1][:200]}"
            for line in p.stdout.splitlines():
                name, outcome = line.split(" ", 1)
                outcomes[outcome] = outcomes.get(outcome, 0) + 1
                if outcome != "ok" and outcome not in EXPECTED and problem is None:
                    problem = f"{name} raised {outcome}"
        except subprocess.TimeoutExpired:
            problem = f"hang > {args.timeout}s"
        runs += 1
        if problem:
            findings += 1
            keep = os.path.join(args.out, f"finding_{findings}.pdf")
            os.replace(path, keep)
            print(f"{keep}: {problem} ({time.monotonic() - start:.1f}s)", flush=True)
    print(f"{runs} mutants x {len(LOADERS)} loaders, {findings} findings; outcomes {outcomes}")


if __name__ == "__main__":
    main()
