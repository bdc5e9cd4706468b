"""Paired rounds of two builds of ours: the same timing code run in a child
process of each build (its python folder on PYTHONPATH), pinned to the same
core, the side that runs first alternating round by round.

    from builds import this_build, build_ratios
    r = build_ratios("../before/build/python", this_build(), CHILD, [input_file])
    print(report("ours vs main (main's time / ours)", r))

`CHILD` is Python source that times the work and prints the seconds; it is
run as `python -c CHILD core args...`, its first argument the core to pin to.

On a machine too busy for times to settle, `build_instructions` counts the
instructions each build runs inside the named native function (valgrind's
callgrind, one run each; the count does not move with the load):

    before, after = build_instructions(main, this_build(), CHILD, [input_file],
                                       "vorn_tessary::table_render::to_yaml*")
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile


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


def instructions(pythonpath, child, args, function):
    """Instructions run inside `function` (a callgrind --toggle-collect pattern) by one run of `child`."""
    if not shutil.which("valgrind"):
        sys.exit("builds: valgrind is not installed (scripts/install-deps installs it)")
    env = dict(os.environ, PYTHONPATH=pythonpath)
    core = max(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory() as tmp:
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out",
                              "--collect-atstart=no", f"--toggle-collect={function}",
                              sys.executable, "-c", child, str(core), *args],
                             env=env, check=True, capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", run.stderr)
    if not found:
        sys.exit("builds: callgrind reported no count:\n" + run.stderr[-2000:])
    return int(found.group(1))


def build_instructions(before, after, child, args, function):
    """(instructions of `before`, instructions of `after`) inside `function`."""
    return instructions(before, child, args, function), instructions(after, child, args, function)
