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
import importlib.util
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


def _load_possessive():
    # The library's own rewrite, loaded by path: the package needs its
    # native module, which this harness does not.
    path = os.path.join(HERE, "..", "..", "python", "vorn_tessary", "utils", "_possessive.py")
    spec = importlib.util.spec_from_file_location("_possessive", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.atomic_possessives


atomic_possessives = _load_possessive()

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


def run_text(op, c):
    if "x" in c:
        x = float.fromhex(c["x"])
        if op == "round":
            return str(round(x)) if c.get("n") is None else repr(round(x, c["n"]))
        if op == "format_g":
            return "%.*g" % (c["p"], x)
        if op == "repr_float":
            return repr(x)
        raise ValueError(op)
    s = c["s"]
    if op == "len":
        return len(s)
    if op == "slice":
        return s[c.get("start"):c.get("stop")]
    if op == "index":
        return s[c["i"]]
    if op == "split":
        return s.split(c["sep"], c.get("maxsplit", -1))
    if op == "splitlines":
        return s.splitlines(c["keepends"])
    if op in ("strip", "lstrip", "rstrip"):
        return getattr(s, op)(c["chars"])
    if op in ("upper", "lower", "casefold", "isupper", "islower", "isdigit", "isdecimal",
              "isspace", "isalpha"):
        return getattr(s, op)()
    if op == "int":
        return int(s)
    if op == "float":
        return repr(float(s))
    raise ValueError(op)


def answer(c):
    try:
        if "pattern" not in c:
            return run_text(c["op"], c)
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


def any_char(rng):
    while True:
        cp = rng.randint(0, 0x10FFFF) if rng.random() < 0.5 else rng.randint(0, 0x3000)
        if not 0xD800 <= cp <= 0xDFFF:
            return chr(cp)


def unicode_text(rng):
    r = rng.random()
    if r < 0.4:
        return rand_text(rng)
    if r < 0.7:
        return "".join(any_char(rng) for _ in range(rng.randint(1, 4)))
    return regulation_text(rng)


SPACES = [" ", "\t", "\n", "\x1c", "\x85", "\u3000", "\xa0", "\u2028", ""]
DIGITS = ["0123456789", "\u0660\u0661\u0662\u0663\u0664\u0665\u0666\u0667\u0668\u0669",
          "\u0966\u0967\u0968\u0969", "\uff10\uff11\uff12", "\u00b2\u00b3", "\u2460",
          "\U0001d7ce\U0001d7cf"]


def digit_run(rng, n_max=6):
    pool = rng.choice(DIGITS) if rng.random() < 0.3 else DIGITS[0]
    out = ""
    for _ in range(rng.randint(0, n_max)):
        out += rng.choice(pool)
        if rng.random() < 0.1:
            out += "_" * rng.choice([1, 1, 2])
    return out


def number_text(rng, kind):
    body = rng.choice(["", "", "+", "-", "--", "+-"])
    r = rng.random()
    if kind == "float" and r < 0.12:
        word = rng.choice(["inf", "infinity", "nan", "infinit", "in_f", "nana"])
        body += "".join(ch.upper() if rng.random() < 0.5 else ch for ch in word)
    else:
        body += digit_run(rng)
        if kind == "float":
            if rng.random() < 0.5:
                body += "." + digit_run(rng)
            if rng.random() < 0.3:
                body += rng.choice("eE") + rng.choice(["", "+", "-"]) + digit_run(rng, 3)
        if rng.random() < 0.05:
            body += rng.choice(["x", "0x1", " 1", "_", "\u00e9", "."])
    return (rng.choice(SPACES) + rng.choice(SPACES) + body + rng.choice(SPACES))


def random_double(rng):
    r = rng.random()
    if r < 0.3:  # exact binary ties at some decimal place
        return rng.randint(-10**6, 10**6) / rng.choice([2, 4, 8, 16, 1024]) * rng.choice([1, 10, 100, 0.1])
    if r < 0.5:
        return round(rng.uniform(-1000, 1000), rng.randint(0, 6))
    if r < 0.6:
        return rng.choice([0.0, -0.0, float("inf"), float("-inf"), float("nan"), 5e-324,
                           1.7976931348623157e308, 2.675, 0.125, 0.375, 1e16, 1e-5, 123456789.0])
    return rng.uniform(-1, 1) * 10 ** rng.randint(-30, 30)


TEXT_OPS = (["len", "slice", "slice", "index", "split", "split", "splitlines", "strip", "lstrip",
             "rstrip", "upper", "upper", "lower", "lower", "casefold", "isupper", "islower",
             "isdigit", "isdecimal", "isspace", "isalpha"] + ["int"] * 3 + ["float"] * 3
            + ["round"] * 3 + ["format_g", "format_g", "repr_float"])


def text_case(rng):
    op = rng.choice(TEXT_OPS)
    if op in ("round", "format_g", "repr_float"):
        c = {"op": op, "x": random_double(rng).hex()}
        if op == "round":
            c["n"] = None if rng.random() < 0.3 else rng.randint(-6, 18)
        if op == "format_g":
            c["p"] = rng.randint(0, 18)
        return c
    if op in ("int", "float"):
        return {"op": op, "s": number_text(rng, op)}
    s = unicode_text(rng)
    c = {"op": op, "s": s}
    if op == "slice":
        for key in ("start", "stop"):
            if rng.random() < 0.8:
                c[key] = rng.randint(-len(s) - 2, len(s) + 2)
    elif op == "index":
        c["i"] = rng.randint(-len(s) - 1, len(s))
    elif op == "split":
        c["sep"] = None if rng.random() < 0.5 else rng.choice([" ", ",", "\n", "ab", "\u00a0", ""])
        c["maxsplit"] = rng.choice([-1, -1, 0, 1, 2])
    elif op == "splitlines":
        c["keepends"] = rng.random() < 0.5
    elif op in ("strip", "lstrip", "rstrip"):
        c["chars"] = None if rng.random() < 0.6 else rng.choice(["ab", " \n", "\u00e9x", "", "\x1c"])
    return c


def generate_cases(n, seed):
    rng = random.Random(seed)
    cases = []
    n_text = n * 3 // 10
    n_catalogue = n * 4 // 10
    n_random = n - n_text - n_catalogue
    for _ in range(n_text):
        cases.append(text_case(rng))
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
