#!/usr/bin/python3
"""Writes the JSON writer goldens: each case's value, and what Python's json
module writes for it with indent=4 (ASCII only), with ensure_ascii=False and
on one line. Run with Debian's /usr/bin/python3; commit the output."""
import json
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))

CASES = [
    [],
    {},
    {"text": "caf\u00e9", "structure": "title", "metadata": {"source": "a.pdf", "page_number": 3}},
    [1, -2, 0, 2**63 - 1, -(2**63), 2**64 - 1],
    [0.1, 1.0, -0.0, 1e16, 1e15, 1e-5, 1e-4, 123456789.125, 1.5e300, 5e-324,
     2.5e-7, 0.30000000000000004, 1e22, 100.0, float("nan"), float("inf"), float("-inf")],
    ["\U0001F600 smile", "\u4e2d\u6587", "tab\there", "quote\"back\\slash", "\x00\x1f\x7f",
     "\u2028\u2029", "\ud7ff\ue000\uffff", "line\nbreak\r\f\b", ""],
    {"nested": {"a": [[], {}, [1, [2, [3]]]], "b": None, "c": True, "d": False}},
    [{"k\u00e9y": "v\U0010FFFF"}],
    "just a string",
    3.25,
    None,
]


def main():
    cases = []
    for value in CASES:
        cases.append({
            "input": json.dumps(value, ensure_ascii=False),
            "indent4": json.dumps(value, indent=4),
            "indent4_unicode": json.dumps(value, indent=4, ensure_ascii=False),
            "compact": json.dumps(value),
            "repr": repr(value),
        })
    with open(os.path.join(HERE, "writer_goldens.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f, indent=1, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
