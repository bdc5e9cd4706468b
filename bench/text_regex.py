#!/usr/bin/python3
"""Regulation-style patterns over 10 MB of regulation text: ours against re.

Builds ~10 MB of Indonesian-regulation-shaped text (chapters, parts,
articles with clauses, citations, dates, page furniture) and runs the
regulation pipeline's kinds of work on it, with our PCRE2-backed toolkit and
with Python's re: citations found over the whole text, articles and clauses
split out, white space folded, and heading patterns matched line by line.
Every pair of answers is checked to agree before it is timed; the ratio is
Python's time over ours in paired rounds (bench/paired.py: the sides
alternate round by round; min / median / max). Both sides run on one thread of one
process (pin it with taskset -c N for a one-core figure).

    PYTHONPATH=build/python /usr/bin/python3 bench/text_regex.py
"""
import os
import random
import re
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata",
                                "text_regex"))
from paired import one_core, paired_times, report  # noqa: E402
from patterns import CATALOGUE  # noqa: E402
from vorn_tessary._native import _testing as ours  # noqa: E402

ONE = "1 thread, 1 process"

ORDINALS = ["Kesatu", "Kedua", "Ketiga", "Keempat", "Kelima", "Keenam", "Kedua Belas"]
ROMAN = ["I", "II", "III", "IV", "V", "VI", "VII", "VIII", "IX", "X", "XI", "XII"]
MONTHS = ["Januari", "Februari", "Maret", "April", "Mei", "Juni", "Juli", "Agustus"]
WORDS = ("setiap orang yang melakukan kegiatan usaha wajib memiliki perizinan berusaha "
         "sesuai dengan ketentuan peraturan perundang-undangan dalam hal pemerintah daerah "
         "menetapkan kebijakan pajak penghasilan wajib pajak badan").split()


def sentence(rng):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 20)))


def citation(rng):
    kind = rng.choice(["Peraturan Pemerintah", "Undang-Undang", "Peraturan Menteri Keuangan",
                       "Keputusan Presiden"])
    return f"{kind} Nomor {rng.randint(1, 200)} Tahun {rng.randint(1960, 2024)}"


def regulation(rng, number):
    lines = [f"PERATURAN PEMERINTAH REPUBLIK INDONESIA", f"NOMOR {number} TAHUN 2021",
             "TENTANG", sentence(rng).upper(), "DENGAN RAHMAT TUHAN YANG MAHA ESA",
             "Mengingat : 1. " + citation(rng) + ";", "2. " + citation(rng) + ";", "MEMUTUSKAN:"]
    article = 1
    for chapter in range(rng.randint(3, 8)):
        lines += [f"BAB {ROMAN[chapter]}", sentence(rng).upper()[:40]]
        for part in range(rng.randint(1, 3)):
            lines += [f"Bagian {ORDINALS[part]}", sentence(rng).title()[:30]]
            for _ in range(rng.randint(2, 6)):
                lines.append(f"Pasal {article}")
                for clause in range(1, rng.randint(2, 5)):
                    ref = (f" sebagaimana dimaksud dalam Pasal {rng.randint(1, article)} "
                           f"ayat ({rng.randint(1, 4)})" if rng.random() < 0.4 else "")
                    lines.append(f"({clause}) {sentence(rng)}{ref}; berdasarkan {citation(rng)}.")
                article += 1
                if rng.random() < 0.1:
                    lines += [f"- {rng.randint(2, 90)} -", "PRESIDEN REPUBLIK INDONESIA",
                              f"Pasal {article} . . ."]
    lines += [f"Ditetapkan di Jakarta", f"pada tanggal {rng.randint(1, 28)} "
              f"{rng.choice(MONTHS)} 2021", "Peraturan ini mulai berlaku pada tanggal diundangkan."]
    return "\n".join(lines)


def corpus(size=10_000_000, seed=11):
    rng = random.Random(seed)
    parts, total, n = [], 0, 1
    while total < size:
        doc = regulation(rng, n)
        parts.append(doc)
        total += len(doc.encode())
        n += 1
    return "\n\n".join(parts)


def catalogue(fragment, flags=None):
    """The catalogue pattern whose text contains `fragment`."""
    for pattern, f in CATALOGUE:
        if fragment in pattern and (flags is None or f == flags):
            return pattern, f
    raise KeyError(fragment)


def main():
    text = corpus()
    lines = text.split("\n")
    mb = len(text.encode()) / 1e6
    print(f"corpus: {mb:.1f} MB, {len(lines)} lines")

    whole_text = [
        ("findall", catalogue(r"\bPasal\s+(\d+[A-Z]?)\s+ayat")),
        ("findall", catalogue(r"\bPasal\s+(\d+[A-Z]?)(?!\s+ayat\b)")),
        ("findall", catalogue(r"(?P<type>")),
        ("findall", catalogue(r"NOMOR\s+(\d+)")),
        ("findall", catalogue(r"(?:mulai|ini) berlaku")),
        ("findall", catalogue(r"Ditetapkan[ \t]+di")),
        ("split", catalogue(r"(?m)^(\(\d+[a-z]?\))\s*")),
        ("split", catalogue(r"(?m)(?=^Pasal\s+\d+")),
        ("subn", (r"[ \t]+", 0)),
    ]
    by_line = [
        ("match", catalogue(r"^Pasal\s*(\d+[A-Z]?)$")),
        ("match", catalogue(r"\b(?!\s+(?:ayat|huruf|angka)\b")),
        ("match", catalogue(r"^BAB\s+([IVXLCDM]+)")),
        ("match", catalogue(r"^Bagian\s+(?P<part_number>")),
        ("fullmatch", catalogue(r"PRESIDEN\s+REPUBLIK")),
        ("fullmatch", catalogue(r"(?:\. ?\. ?\.|")),
        ("search", catalogue(r"\b(diubah|disisipkan")),
    ]

    total_ours = total_peer = 0.0
    for op, (pattern, flags) in whole_text + by_line:
        compiled = re.compile(pattern, flags)
        if op == "findall":
            run_ours = lambda: ours.regex_findall(pattern, flags, text)  # noqa: E731
            run_peer = lambda: compiled.findall(text)  # noqa: E731
        elif op == "split":
            run_ours = lambda: ours.regex_split(pattern, flags, text)  # noqa: E731
            run_peer = lambda: compiled.split(text)  # noqa: E731
        elif op == "subn":
            run_ours = lambda: tuple(ours.regex_subn(pattern, flags, " ", text))  # noqa: E731
            run_peer = lambda: compiled.subn(" ", text)  # noqa: E731
        else:
            run_ours = lambda: ours.regex_match_lines(pattern, flags, lines, op)  # noqa: E731

            def run_peer(method=getattr(compiled, op)):
                out = []
                for line in lines:
                    m = method(line)
                    out.append(m.span() if m else None)
                return out
        assert run_ours() == run_peer(), f"answers differ for {op} {pattern[:60]!r}"
        with one_core():
            times = paired_times(run_ours, run_peer, 5)
        rounds = [p / o for o, p in times]
        t_ours = statistics.median(o for o, _ in times)
        t_peer = statistics.median(p for _, p in times)
        total_ours += t_ours
        total_peer += t_peer
        shown = pattern if len(pattern) < 48 else pattern[:45] + "..."
        print(report(f"{op:9} {shown:48} ours {t_ours * 1e3:7.1f} ms, re {t_peer * 1e3:7.1f} ms "
                     f"(medians; {ONE} each, one core)", rounds))
    print(f"all patterns over {mb:.1f} MB, ours ({ONE}) vs re ({ONE}), sums of the medians: "
          f"x{total_peer / total_ours:.2f} "
          f"({mb * len(whole_text + by_line) / total_ours:.0f} MB/s ours, "
          f"{mb * len(whole_text + by_line) / total_peer:.0f} MB/s re)")


if __name__ == "__main__":
    main()
