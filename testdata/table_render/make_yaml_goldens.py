#!/usr/bin/python3
"""Writes yaml_goldens.json: long and multi-line table cells, each as the
one data row under the header "h", and what PyYAML's dump writes for the
records (default_flow_style=False, allow_unicode=True, sort_keys=False),
with and without the "index" key. These are the cells whose folding onto
continuation lines is easy to get wrong: line breaks, blanks and escaped
characters around the fold column, in every quoting style. Each text is
checked to read back, with yaml.safe_load, as the records it was made from.

Run with Debian's /usr/bin/python3 (PyYAML 6.0); commit the output."""
import json
import os
import random

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))

assert yaml.__version__ == "6.0", yaml.__version__

# A cell of a baseball report, as a table loader may meet it.
SOSA = ("Sammy Sosa completed another fine season with great stats.\n\n  63 Home Runs\n"
        "  0.288 Batting Average\n\nWhat a year!\n")

FIXED = [
    SOSA,
    SOSA.rstrip("\n"),
    "x" * 70 + "\n\n  indented after a blank",
    "y" * 77 + "\t\n\n z",
    "A line long enough to reach the fold column of eighty, then a bell \x07 and more words after it",
    "\u00e9" * 79 + "\n\n" + " tail",
    "quote ' and \" and \\ " * 6,
    "\n" + "lead break " * 10,
    "trail space " * 8 + " ",
]

PIECES = ["word", "longerword", "x", "Ab", "12", "0.5", " ", "  ", "\n", "\n\n", "\n  ", "\t", "\x07",
          "\u00e9t\u00e9", "'", '"', "\\", "\u2028", "\u00a0", ": ", " #", "- ", "\r\n", "\ufeff"]


def generated(count=240, seed=20240101):
    rng = random.Random(seed)
    cells = []
    for _ in range(count):
        parts = []
        while sum(len(p) for p in parts) < rng.choice((60, 90, 140, 220)):
            parts.append(rng.choice(PIECES) if rng.random() < 0.45 else "w" * rng.randint(1, 12))
        cells.append("".join(parts))
    return cells


def main():
    cases = []
    for cell in FIXED + generated():
        for index in (True, False):
            records = [{"index": 0, "h": cell}] if index else [{"h": cell}]
            text = yaml.dump(records, default_flow_style=False, allow_unicode=True, sort_keys=False)
            assert yaml.safe_load(text) == records, repr(cell)
            cases.append({"rows": [[cell]], "header": ["h"], "index": index, "yaml": text})
    with open(os.path.join(HERE, "yaml_goldens.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f, indent=1, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
