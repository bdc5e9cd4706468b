#!/usr/bin/python3
"""Where the all-cores road's wall time goes: bench/road.py's road (ours:
MuPDF load, PDFParser, StructuredElementChunker, FulltextDBIndexer) over a
folder, one file per caller thread, as road.py's all-cores rounds run it,
each stage timed on its own.

For the round of median wall time it prints, per file (in the order they
ended), when its road started and ended and each stage's wall seconds and
the caller thread's CPU seconds in it (a stage whose CPU is far below its
wall waited: for the interpreter lock, for its page helpers, for a lock of
the store); the cores kept busy in each quarter second (this process's CPU
seconds over wall seconds); and the time Python's cyclic collector ran, by
generation (it runs holding the interpreter lock). With --lock, one more
round measures the share of each quarter second during which the
interpreter lock was held (bench/lock_share.py's counting thread; the short
switch interval it needs slows the road, so that round is not timed).

    PYTHONPATH=build/python /usr/bin/python3 bench/road_timeline.py --folder DIR [--threads 8] [--lock]
"""
import argparse
import gc
import os
import shutil
import sys
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import road  # noqa: E402

STAGES = ("load", "parse", "chunk", "index")
BIN = 0.25


class Collector:
    """Seconds and runs of the cyclic collector, by generation."""

    def __init__(self):
        self.runs, self.started = {}, 0.0
        gc.callbacks.append(self._note)

    def _note(self, phase, info):
        if phase == "start":
            self.started = time.perf_counter()
            return
        n, s = self.runs.get(info["generation"], (0, 0.0))
        self.runs[info["generation"]] = (n + 1, s + time.perf_counter() - self.started)

    def text(self):
        total = sum(s for _, s in self.runs.values())
        parts = ", ".join(f"generation {g}: {n} runs {s:.2f} s" for g, (n, s) in sorted(self.runs.items()))
        return f"{total:.2f} s ({parts or 'none'})"


def timed_road(ours, path, index_dir, start):
    """[(stage, wall s, caller CPU s)], and (start, end) since `start`: road.py's
    road itself, so each stage's values live as long as they do there."""
    marks = [(time.perf_counter(), time.thread_time())]
    ours.road(path, index_dir, lambda: marks.append((time.perf_counter(), time.thread_time())))
    stages = [(name, b[0] - a[0], b[1] - a[1]) for name, a, b in zip(STAGES, marks, marks[1:])]
    return stages, (marks[0][0] - start, marks[-1][0] - start)


def busy_sampler(stop, out):
    """Cores busy per BIN seconds into `out` until `stop` is set."""
    last_t, last_c = time.perf_counter(), sum(os.times()[:2])
    while not stop.wait(BIN):
        t, c = time.perf_counter(), sum(os.times()[:2])
        out.append((c - last_c) / (t - last_t))
        last_t, last_c = t, c


def lock_sampler(stop, out):
    """Share of each BIN seconds with the interpreter lock held, into `out`:
    one minus this thread's count over its count with the lock free."""
    def count_for(seconds):
        n, end = 0, time.perf_counter() + seconds
        while time.perf_counter() < end:
            n += 1
        return n
    free = count_for(BIN)  # before the road starts: the lock is free
    while not stop.is_set():
        out.append(max(0.0, 1.0 - count_for(BIN) / free))


def one_round(ours, threads, paths, sampler):
    tmp = tempfile.mkdtemp(prefix="road-timeline-")
    samples, stop = [], threading.Event()
    watcher = threading.Thread(target=sampler, args=(stop, samples))
    watcher.start()
    try:
        start = time.perf_counter()
        rows = list(threads.map(lambda a: (os.path.basename(a[1]),) + timed_road(
            ours, a[1], os.path.join(tmp, str(a[0])), start), enumerate(paths)))
        wall = time.perf_counter() - start
    finally:
        stop.set()
        watcher.join()
        shutil.rmtree(tmp)
    return wall, rows, samples


def print_round(wall, rows, busy):
    print(f"wall {wall:.2f} s; per file: start, end, then each stage's wall / caller CPU seconds")
    for name, stages, (begin, end) in sorted(rows, key=lambda r: r[2][1]):
        cells = "  ".join(f"{s} {w:5.2f} / {c:4.2f}" for s, w, c in stages)
        print(f"  {name[:26]:26s} {begin:5.2f} -> {end:5.2f}  {cells}")
    print(f"cores busy per {BIN} s: " + " ".join(f"{b:.1f}" for b in busy))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--folder", required=True)
    ap.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--lock", action="store_true", help="one more round measuring the interpreter lock")
    a = ap.parse_args(argv)
    paths = sorted(os.path.join(a.folder, f) for f in os.listdir(a.folder) if f.lower().endswith(".pdf"))
    ours = road.Ours()
    print(f"{len(paths)} PDFs, {a.threads} caller threads, {len(os.sched_getaffinity(0))} usable CPUs, "
          f"load average {os.getloadavg()[0]:.1f}")
    with ThreadPoolExecutor(a.threads) as threads:
        one_round(ours, threads, paths, busy_sampler)  # warm: fonts, the store's first open
        collector = Collector()
        rounds = sorted((one_round(ours, threads, paths, busy_sampler) for _ in range(a.rounds)),
                        key=lambda r: r[0])
        print_round(*rounds[len(rounds) // 2])
        print(f"walls: {' '.join(f'{r[0]:.2f}' for r in rounds)} s; the collector ran {collector.text()} "
              f"over the {a.rounds} rounds")
        if a.lock:
            before = sys.getswitchinterval()
            sys.setswitchinterval(1e-5)
            try:
                wall, _, held = one_round(ours, threads, paths, lock_sampler)
            finally:
                sys.setswitchinterval(before)
            print(f"interpreter lock held per {BIN} s (a slowed round of {wall:.2f} s): "
                  + " ".join(f"{h:.2f}" for h in held)
                  + f"; {sum(held) / max(1, len(held)):.0%} of the round")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
