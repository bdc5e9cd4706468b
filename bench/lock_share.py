"""How much of a call holds the interpreter lock.

A second thread counts in a tight loop while the call runs; it can only
count while the lock is free. The count it reaches during the call, over
the count it reaches alone in the same time, is the share of the call
during which the lock was free; the rest of the call held it. The switch
interval is made short while measuring, so the counter gives the lock
back as soon as the call asks for it. Needs two free cores: run it
unpinned, on a machine that is not fully loaded, and read it as an
estimate.

    from lock_share import lock_share
    print(f"{lock_share(lambda: parser.parse(elements)):.0%} of a call holds the lock")
"""
import sys
import threading
import time


def _counted(call):
    """(wall time of call(), the count a second thread reached meanwhile)."""
    count = [0]
    stop = threading.Event()

    def counter():
        n = 0
        while not stop.is_set():
            n += 1
        count[0] = n

    ticker = threading.Thread(target=counter)
    ticker.start()
    start = time.perf_counter()
    call()
    wall = time.perf_counter() - start
    stop.set()
    ticker.join()
    return wall, count[0]


def lock_share(call, rounds=5):
    """Median share (0 to 1) of the call's wall time with the lock held."""
    before = sys.getswitchinterval()
    sys.setswitchinterval(1e-5)
    try:
        shares = []
        for _ in range(rounds):
            # The counter alone: this thread sleeps, holding nothing.
            idle_wall, idle_count = _counted(lambda: time.sleep(0.2))
            wall, count = _counted(call)
            free = min(1.0, (count / wall) / (idle_count / idle_wall))
            shares.append(1.0 - free)
        return sorted(shares)[len(shares) // 2]
    finally:
        sys.setswitchinterval(before)
