"""Every core: ours on as many threads as there are cores against the Python
peer on as many processes, the work cut into one share per core, paired
round by round (bench/paired.py).

    from cores import threads_vs_processes
    n, ratios = threads_vs_processes(ours_share, peer_share, items)
    print(report(f"ours {n} threads vs peer {n} processes, all cores", ratios))

`peer_share` runs in the worker processes (forked), so it must be a
module-level function.
"""
import concurrent.futures
import multiprocessing
import os

from paired import paired_ratios


def threads_vs_processes(ours_share, peer_share, items, rounds=5):
    n = os.cpu_count() or 1
    shares = [items[i::n] for i in range(n)]
    threads = concurrent.futures.ThreadPoolExecutor(n)
    processes = concurrent.futures.ProcessPoolExecutor(n, mp_context=multiprocessing.get_context("fork"))
    list(processes.map(peer_share, shares))  # started and warm
    try:
        return n, paired_ratios(lambda: list(threads.map(ours_share, shares)),
                                lambda: list(processes.map(peer_share, shares)), rounds)
    finally:
        threads.shutdown()
        processes.shutdown()
