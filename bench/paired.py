"""Paired rounds: ours and the peer alternate, each round's ratio is kept.

On a shared machine one side may meet a quiet moment the other does not;
alternating the sides round by round and reporting the ratios of the pairs
(min, median, max) shows how far the noise goes.

    from paired import one_core, paired_ratios, report
    with one_core():
        ratios = paired_ratios(lambda: ours(doc), lambda: peer(doc), rounds=7)
    print(report("1 thread (ours) vs 1 process (peer), one core", ratios))
"""
import contextlib
import os
import statistics
import time
from concurrent.futures import ProcessPoolExecutor, ThreadPoolExecutor


def _timed(fn):
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def paired_times(ours, peer, rounds=7):
    """(ours seconds, peer seconds) of each round; the side that runs first alternates."""
    times = []
    for r in range(rounds):
        if r % 2 == 0:
            t_ours = _timed(ours)
            t_peer = _timed(peer)
        else:
            t_peer = _timed(peer)
            t_ours = _timed(ours)
        times.append((t_ours, t_peer))
    return times


def paired_ratios(ours, peer, rounds=7):
    """peer time / ours time of each round; the side that runs first alternates."""
    return [t_peer / t_ours for t_ours, t_peer in paired_times(ours, peer, rounds)]


def report(label, ratios):
    return (f"  {label}: x{min(ratios):.2f} min, x{statistics.median(ratios):.2f} median, "
            f"x{max(ratios):.2f} max over {len(ratios)} paired rounds "
            f"(load average {os.getloadavg()[0]:.1f})")


@contextlib.contextmanager
def one_core(every_thread=False):
    """This process (ours and an in-process peer alike) pinned to one core, as taskset -c does.

    Only the calling thread (and the threads and processes it starts) unless
    `every_thread`: then the threads already running too, such as the JIT
    compiler and collector threads of a JVM that an in-process peer started."""
    before = os.sched_getaffinity(0)
    core = {max(before)}
    saved = {}
    for tid in ([int(t) for t in os.listdir("/proc/self/task")] if every_thread else [0]):
        try:
            saved[tid] = os.sched_getaffinity(tid)
            os.sched_setaffinity(tid, core)
        except OSError:  # the thread ended meanwhile
            pass
    try:
        yield
    finally:
        for tid, mask in saved.items():
            try:
                os.sched_setaffinity(tid, mask)
            except OSError:
                pass


def one_core_and_all(ours_fn, peer_fn, path, paths, rounds, mp_context=None, start=None,
                     every_thread=False):
    """The paired ratios of `ours_fn` against `peer_fn` over `path` on one
    core, then over every path with ours on one thread per path and the peer
    on one process per path (the pools warm, every worker started), made by
    `mp_context` where given. `start`, where given, is called as each of the
    two parts begins (on the one core for the first): ours may start its
    resident helper processes there, so that they run where the part runs.
    `every_thread` as one_core takes it."""
    with one_core(every_thread):
        if start:
            start()
        one = paired_ratios(lambda: ours_fn(path), lambda: peer_fn(path), rounds)
    if start:
        start()
    with ThreadPoolExecutor(len(paths)) as threads, ProcessPoolExecutor(len(paths), mp_context=mp_context) as procs:
        list(threads.map(ours_fn, paths))
        list(procs.map(peer_fn, paths))
        many = paired_ratios(lambda: list(threads.map(ours_fn, paths)),
                             lambda: list(procs.map(peer_fn, paths)), rounds)
    return one, many
