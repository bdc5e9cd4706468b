"""Possessive repeats of groups written as atomic groups, for Python's `re`.

Python documents X*+ and (?>X*) as equivalent, but 3.11.2 keeps what a failed
last iteration of a possessive group consumed (a CPython bug fixed upstream;
it misses "Bagian Kedua Belas Ketentuan Peralihan" and can backtrack for
minutes): asking it the atomic form gives the documented answer, the one the
native engine gives. This file imports nothing of the package, so that the
text and regex harness loads it by path.
"""
import re

_QUANT = re.compile(r"(?:[*+?]|\{\d*,?\d*\})\+")


def atomic_possessives(pattern, flags=0):
    """`pattern` (compiled with `flags`) with each possessive repeat of a
    group, (X)*+, (X)++, (X)?+ or (X){m,n}+, written as the atomic group that
    means the same, (?>(X)*); a verbose pattern's comments are kept as they
    stand."""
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
