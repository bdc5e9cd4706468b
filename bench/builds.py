"""Paired rounds of two builds of ours: the same timing code run in a child
process of each build (its python folder on PYTHONPATH), pinned to the same
core, the side that runs first alternating round by round.

    from builds import this_build, build_ratios
    r = build_ratios("/work/main/build/python", this_build(), CHILD, [input_file])
    print(report("ours vs main (main's time / ours)", r))

`CHILD` is Python source that times the work and prints the seconds; it is
run as `python -c CHILD core args...`, its first argument the core to pin to.
"""
import os
import subprocess
import sys


def this_build():
    """The python folder of the build this process imported."""
    import vorn_tessary._native
    return os.path.dirname(os.path.dirname(os.path.abspath(vorn_tessary._native.__file__)))


def child_seconds(pythonpath, child, args, core):
    env = dict(os.environ, PYTHONPATH=pythonpath)
    out = subprocess.run([sys.executable, "-c", child, str(core), *args], env=env, check=True,
                         capture_output=True, text=True).stdout
    return float(out.strip().splitlines()[-1])


def build_ratios(before, after, child, args, rounds=7):
    """`before`'s time / `after`'s time of each round."""
    core = max(os.sched_getaffinity(0))
    ratios = []
    for r in range(rounds):
        if r % 2 == 0:
            t_after = child_seconds(after, child, args, core)
            t_before = child_seconds(before, child, args, core)
        else:
            t_before = child_seconds(before, child, args, core)
            t_after = child_seconds(after, child, args, core)
        ratios.append(t_before / t_after)
    return ratios
