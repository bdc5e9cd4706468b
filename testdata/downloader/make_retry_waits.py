#!/usr/bin/python3
"""Writes retry_waits.json: the waits tenacity (Debian's python3-tenacity
8.2.1) sleeps between attempts for the downloaders' two wait settings, with
its random draws replaced by a fixed sequence, so the tests can check ours
against the same numbers without tenacity installed.
    /usr/bin/python3 testdata/downloader/make_retry_waits.py
"""
import json
import os
import random

import tenacity

# The draws random.uniform(0, 1) would return, in order (random() values).
DRAWS = [0.0, 0.25, 0.5, 0.75, 0.999999, 0.125, 0.6, 0.9, 0.3, 0.05, 0.42, 0.77]

CASES = [
    {"max_retries": 6, "base_delay": 1.0, "max_delay": 10.0, "jitter": True},
    {"max_retries": 6, "base_delay": 1.0, "max_delay": 10.0, "jitter": False},
    {"max_retries": 5, "base_delay": 0.3, "max_delay": 4.5, "jitter": True},
    {"max_retries": 4, "base_delay": 0.0, "max_delay": 2.0, "jitter": True},
    {"max_retries": 3, "base_delay": 2.5, "max_delay": 0.0, "jitter": False},
    {"max_retries": 11, "base_delay": 0.01, "max_delay": 3.0, "jitter": False},
]


def waits(case):
    draws = iter(DRAWS)
    slept = []
    original = random.uniform
    random.uniform = lambda a, b: a + (b - a) * next(draws)
    try:
        wait = (tenacity.wait_exponential_jitter(initial=case["base_delay"], max=case["max_delay"])
                if case["jitter"] else
                tenacity.wait_exponential(multiplier=case["base_delay"], max=case["max_delay"]))
        retrying = tenacity.Retrying(stop=tenacity.stop_after_attempt(case["max_retries"] + 1),
                                     wait=wait, retry=tenacity.retry_if_exception(lambda e: True),
                                     sleep=slept.append, reraise=True)
        try:
            retrying(lambda: (_ for _ in ()).throw(OSError("down")))
        except OSError:
            pass
    finally:
        random.uniform = original
    return slept


def main():
    out = {"draws": DRAWS, "cases": [dict(case, waits=waits(case)) for case in CASES]}
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "retry_waits.json")
    with open(path, "w") as f:
        json.dump(out, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
