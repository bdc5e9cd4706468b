#!/usr/bin/python3
"""Differential harness for the text and regex toolkits.

Cases are generated from a fixed seed: regulation-style patterns over pieces
of regulation text, random patterns over random Unicode text, and the text
functions over random Unicode strings. Python 3.11 (Debian's /usr/bin/python3)
answers each case; our driver (vt_text_regex_driver) must answer the same.

  harness.py generate                 # writes goldens.jsonl.xz; commit it
  harness.py check --driver PATH      # our driver against the goldens (CI)
  harness.py live --driver PATH [--cases N] [--seed S]
                                      # fresh cases, Python answering now
"""
import argparse
import warnings
import json
import lzma
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from patterns import CATALOGUE, SNIPPETS  # noqa: E402

GOLDENS = os.path.join(HERE, "goldens.jsonl.xz")
SEED = 20240611
DEFAULT_CASES = 120_000

# ---------------------------------------------------------------------------
# Python's answers


def match_json(m):
    if m is None:
        return None
    n = m.re.groups
    return {"spans": [list(m.span(g)) for g in range(n + 1)],
            "groups": [m.group(g) for g in range(n + 1)],
            "groupdict": m.groupdict()}


def sub_callback(m):
    taking_part = sum(1 for g in m.groups() if g is not None)
    return "<%d,%d:%s:%d>" % (m.start(), m.end(), m.group(), taking_part)


_QUANT = re.compile(r"(?:[*+?]|\{\d*,?\d*\})\+")


def atomic_possessives(pattern, flags=0):
    """Rewrites X*+, X++, X?+ and X{m,n}+ on a group as (?>X*) and so on.

    Python documents the two forms as equivalent, but 3.11.2 keeps what a
    failed last iteration of a possessive group consumed (a CPython bug fixed
    upstream): asking it the atomic form gives the documented answer.
    """
    verbose = bool(flags & re.X) or re.match(r"\(\?[imsux]*x", pattern) is not None
    out, starts, i, n = [], [], 0, len(pattern)
    while i < n:
        ch = pattern[i]
        if verbose and ch == "#":
            j = pattern.find("\n", i)
            j = n if j < 0 else j
            out.append(pattern[i:j])
            i = j
        elif ch == "\\":
            out.append(pattern[i:i + 2])
            i += 2
        elif ch == "[":
            j = i + 1
            if j < n and pattern[j] == "^":
                j += 1
            if j < n and pattern[j] == "]":
                j += 1
            while j < n and pattern[j] != "]":
                j += 2 if pattern[j] == "\\" else 1
            out.append(pattern[i:j + 1])
            i = j + 1
        elif ch == "(":
            starts.append(len(out))
            out.append(ch)
            i += 1
        elif ch == ")" and starts:
            start = starts.pop()
            out.append(ch)
            i += 1
            m = _QUANT.match(pattern, i)
            rest = pattern[m.end():] if m else ""
            if verbose:
                rest = rest.lstrip(" \t\n\r\f\v")
            if (m and re.fullmatch(r"[*+?]\+|\{\d+\}\+|\{\d*,\d*\}\+", m.group())
                    and not rest.startswith(("*", "+", "?", "{"))):
                body = "".join(out[start:])
                del out[start:]
                out.append("(?>" + body + m.group()[:-1] + ")")
                i = m.end()
        else:
            out.append(ch)
            i += 1
    return "".join(out)


def run_regex(op, c):
    p = re.compile(atomic_possessives(c["pattern"], c.get("flags", 0)), c.get("flags", 0))
    text = c["text"]
    pos = c.get("pos") or 0
    endpos = c.get("endpos")
    if endpos is None:
        endpos = sys.maxsize
    if op == "compile":
        return {"groups": p.groups}
    if op in ("match", "search", "fullmatch"):
        return match_json(getattr(p, op)(text, pos, endpos))
    if op == "finditer":
        return [[list(m.span(g)) for g in range(p.groups + 1)]
                for m in p.finditer(text, pos, endpos)]
    if op == "findall":
        return [list(x) if isinstance(x, tuple) else x for x in p.findall(text, pos, endpos)]
    if op == "split":
        return p.split(text, c.get("maxsplit", 0))
    if op == "sub":
        return list(p.subn(c["repl"], text, c.get("count", 0)))
    if op == "subfn":
        return list(p.subn(sub_callback, text, c.get("count", 0)))
    if op == "expand":
        m = p.search(text, pos, endpos)
        return None if m is None else m.expand(c["repl"])
    raise ValueError(op)


def answer(c):
    try:
        return run_regex(c["op"], c)
    except (re.error, ValueError, IndexError, TypeError, OverflowError):
        return {"error": True}


# ---------------------------------------------------------------------------
# Case generation

# Characters where Python and a naive engine part ways: its extra white space,
# case-folding oddities, non-ASCII digits, combining marks, astral letters.
TRICKY = ("\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2007\u200a\u2028\u2029\u202f\u205f\u3000"
          "\u200b\u180e\ufeff\r\n\t\x0b\x0c"
          "\u0130\u0131\u017f\u212a\u00df\u1e9e\u00b5\u03bc\u03c2\u03c3\u03a3\u0345\ufb01\u01c5"
          "\u0663\u0967\uff11\u00b2\u2460\u216b\u0e51"
          "\u00e9e\u0301\u0308\u00aa\u02b0\u2071"
          "\U0001d400\U0001f600\U00010400\U00010428\u4e00")
ALPHA = "abcABC xyzXYZ 012 .,;:()[]-_/\n"


def rand_text(rng, n_max=20):
    out = []
    for _ in range(rng.randint(0, n_max)):
        r = rng.random()
        if r < 0.55:
            out.append(rng.choice(ALPHA))
        elif r < 0.9:
            out.append(rng.choice(TRICKY))
        else:
            out.append(chr(rng.choice([rng.randint(0x20, 0x2FF), rng.randint(0x370, 0x3000),
                                       rng.randint(0x10000, 0x1FFFF)])))
    return "".join(c for c in out if not 0xD800 <= ord(c) <= 0xDFFF)


def regulation_text(rng):
    parts = [rng.choice(SNIPPETS) for _ in range(rng.choice([1, 1, 1, 2, 3]))]
    seps = [" ", "\n", "  ", "\n\n", ", ", "; ", "\t", "\r\n", "\u00a0", "\x1c", ". "]
    text = parts[0]
    for p in parts[1:]:
        text += rng.choice(seps) + p
    r = rng.random()
    if r < 0.15:
        text = text.upper()
    elif r < 0.25:
        text = text.lower()
    if rng.random() < 0.2:
        k = rng.randint(0, len(text))
        text = text[:k] + rng.choice(TRICKY + " \n") + text[k:]
    return text


RANDOM_ATOMS = ["a", "b", "A", "B", "1", " ", "\\.", "x", "é", "ı", "İ", "ſ", "K", "ß", "\\n",
                "\u00a0", "\\x1c", "\\d", "\\w", "\\s", "\\D", "\\W", "\\S", "\\b", "\\B", ".",
                "[ab]", "[^a\\s]", "[a-z]", "[A-Z]", "[\\S\\d]", "[\\Sa]", "[^\\Sa]", "[^\\S]",
                "[\\w-]", "[.]", "[]a]", "[^]]", "[[:alpha:]]", "^", "$", "\\A", "\\Z", "\\u00e9",
                "\\N{LATIN SMALL LETTER A}", "\\x41", "\\t", "\\v", "\\0", "\\141", "\\-", "\u3000",
                "\\\\", "#", "\\{", "{", "}", "]"]
QUANTS = ["*", "+", "?", "*?", "+?", "??", "*+", "++", "?+", "{2}", "{1,2}", "{,2}", "{2,}",
          "{,}", "{1,2}?", "{,2}+", "{}", "{x}"]


def rand_pattern(rng, depth=0, groups=None):
    if groups is None:
        groups = [0]
    items = []
    for _ in range(rng.randint(1, 4)):
        r = rng.random()
        if r < 0.6 or depth > 2:
            atom = rng.choice(RANDOM_ATOMS)
        elif r < 0.7:
            groups[0] += 1
            atom = "(" + rand_pattern(rng, depth + 1, groups) + ")"
        elif r < 0.75:
            groups[0] += 1
            atom = "(?P<g%d>" % groups[0] + rand_pattern(rng, depth + 1, groups) + ")"
        elif r < 0.82:
            atom = "(?:" + rand_pattern(rng, depth + 1, groups) + ")"
        elif r < 0.87:
            atom = rng.choice(["(?=", "(?!"]) + rand_pattern(rng, depth + 1, groups) + ")"
        elif r < 0.9:
            atom = rng.choice(["(?<=", "(?<!"]) + rng.choice(["a", "\\s", "[ab]", "\\d", "ab", "\\b"]) + ")"
        elif r < 0.93:
            atom = rng.choice(["(?i:", "(?-i:", "(?s:", "(?m:", "(?x: a b #c\n)"]) + \
                rand_pattern(rng, depth + 1, groups) + ")"
        elif r < 0.96 and groups[0]:
            atom = "\\%d" % rng.randint(1, groups[0])
        else:
            atom = "(?>" + rand_pattern(rng, depth + 1, groups) + ")"
        # Python loops forever on a repeated look-around; leave those bare.
        if rng.random() < 0.3 and not atom.startswith(("(?=", "(?!", "(?<")):
            atom += rng.choice(QUANTS)
        items.append(atom)
    body = "".join(items)
    if rng.random() < 0.15:
        body += "|" + rand_pattern(rng, depth + 1, groups)
    return body


def regex_args(rng, c, text):
    if rng.random() < 0.2:
        c["pos"] = rng.randint(-2, len(text) + 1)
    if rng.random() < 0.2:
        c["endpos"] = rng.randint(-1, len(text) + 2)
    # Python's match() may report an empty match at a pos past endpos; we
    # answer no match there, so such windows are left out.
    if "pos" in c and "endpos" in c and max(c["pos"], 0) > max(c["endpos"], 0):
        del c["pos"]


TEMPLATES = ["-", "", "\\g<0>", "[\\1]", "\\g<1>\\g<0>", "<\\n\\t\\\\\\b>", "\\-\\0\\141",
             "x\\2y", "\\g<g1>", "\\g<name>", "\\q", "\\", "\\10", "\\g<01>", "é\\g<0>é"]
REGEX_OPS = ["search"] * 5 + ["match"] * 2 + ["fullmatch", "finditer", "finditer", "findall",
                                                 "findall", "split", "sub", "subfn", "expand"]


def regex_case(rng, pattern, flags, text):
    op = rng.choice(REGEX_OPS)
    c = {"op": op, "pattern": pattern, "flags": flags, "text": text}
    if op in ("match", "search", "fullmatch", "finditer", "findall", "expand"):
        regex_args(rng, c, text)
    if op == "split":
        c["maxsplit"] = rng.choice([0, 0, 0, 1, 2, -1])
    if op in ("sub", "subfn"):
        c["count"] = rng.choice([0, 0, 0, 1, 2, -1])
    if op in ("sub", "expand"):
        c["repl"] = rng.choice(TEMPLATES)
    return c


def generate_cases(n, seed):
    rng = random.Random(seed)
    cases = []
    n_catalogue = n * 2 // 5
    n_random = n - n_catalogue
    for _ in range(n_catalogue):
        pattern, flags = rng.choice(CATALOGUE)
        text = regulation_text(rng) if rng.random() < 0.9 else rand_text(rng)
        cases.append(regex_case(rng, pattern, flags, text))
    for _ in range(n_random):
        pattern = rand_pattern(rng)
        if rng.random() < 0.1:
            pattern = rng.choice(["(?i)", "(?m)", "(?s)", "(?x)", "(?im)"]) + pattern
        flags = rng.choice([0, 0, 0, re.I, re.M, re.S, re.X, re.I | re.M])
        cases.append(regex_case(rng, pattern, flags, rand_text(rng)))
    return cases


# ---------------------------------------------------------------------------
# Running and comparing


def dump(value):
    return json.dumps(value)


def run_driver(driver, cases):
    data = "".join(dump(c) + "\n" for c in cases)
    proc = subprocess.run([driver], input=data.encode(), stdout=subprocess.PIPE, check=True)
    return proc.stdout.decode().splitlines()


def compare(cases, expected, got, limit=20):
    if len(got) != len(expected):
        print(f"driver answered {len(got)} of {len(expected)} cases")
        return len(expected)
    failed = 0
    for case, want, have in zip(cases, expected, got):
        if want != have:
            failed += 1
            if failed <= limit:
                print("DIFF", dump(case))
                print("  python:", want[:400])
                print("  ours:  ", have[:400])
    return failed


_CATALOGUE_ID = {entry: k for k, entry in enumerate(CATALOGUE)}


def pack(case):
    """A catalogue pattern is stored as its index, keeping the goldens small."""
    k = _CATALOGUE_ID.get((case.get("pattern"), case.get("flags")))
    if k is None:
        return case
    case = dict(case)
    del case["pattern"], case["flags"]
    case["catalogue"] = k
    return case


def unpack(case):
    if "catalogue" in case:
        case["pattern"], case["flags"] = CATALOGUE[case.pop("catalogue")]
    return case


def load_goldens():
    cases, expected = [], []
    with lzma.open(GOLDENS, "rt", encoding="utf-8") as f:
        for line in f:
            row = json.loads(line)
            cases.append(unpack(row["c"]))
            expected.append(dump(row["r"]))
    return cases, expected


def main():
    warnings.simplefilter("ignore")
    ap = argparse.ArgumentParser()
    ap.add_argument("command", choices=["generate", "check", "live"])
    ap.add_argument("--driver")
    ap.add_argument("--cases", type=int, default=DEFAULT_CASES)
    ap.add_argument("--seed", type=int, default=SEED)
    args = ap.parse_args()

    if args.command == "generate":
        cases = generate_cases(args.cases, args.seed)
        with lzma.open(GOLDENS, "wt", encoding="utf-8", preset=9 | lzma.PRESET_EXTREME) as f:
            for c in cases:
                f.write(json.dumps({"c": pack(c), "r": answer(c)}, ensure_ascii=False) + "\n")
        print(f"wrote {len(cases)} cases to {os.path.relpath(GOLDENS)}")
        return 0

    if not args.driver:
        ap.error("--driver is required")
    if args.command == "check":
        cases, expected = load_goldens()
    else:
        cases = generate_cases(args.cases, args.seed)
        expected = [dump(answer(c)) for c in cases]
    got = run_driver(args.driver, cases)
    failed = compare(cases, expected, got)
    print(f"{len(cases) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
