#!/usr/bin/python3
"""The PII generator's two local steps against the Python a user would write.

1. Restoring placeholders: 10,000 placeholders ("<PERSON_17>", prefixes of
   one another among them) in about 1 MB of text, ours (vorn_privacy's
   restore_placeholders, one longest-match pass) against a Python `re`
   alternation of the escaped keys, longest first, with a replacement
   function (the way the generator's Python original restores).
2. Detecting the language of 10,000 paragraphs (sentences of the English
   and Indonesian paragraphs in testdata/privacy recombined), ours (CLD2 behind
   vorn_privacy.language_detector.detect_language) against python3-langdetect
   1.0.9 (seeded).

Answers are checked equal first (detection: CLD2 may answer "ms" where
langdetect answers "id" on a few short paragraphs; the count is printed); then both sides alternate round by round
and the paired ratios are printed (min, median, max): one core (this process
pinned), then all cores (ours: one caller thread per core in this process;
langdetect: one process per core).

    PYTHONPATH=build/python /usr/bin/python3 bench/data_gen_pii.py
"""
import concurrent.futures
import json
import os
import random
import re

from paired import one_core, paired_ratios, report
from peers import require
from vorn_privacy import restore_placeholders
from vorn_privacy.language_detector import detect_language

PLACEHOLDERS = 10_000
PARAGRAPHS = 10_000

WORDS_EN = ("the council will publish its report on the public register after the meeting of the members "
            "who voted for a new budget for schools roads and hospitals in every district of the region").split()
WORDS_ID = ("pemerintah daerah wajib menyampaikan laporan keuangan kepada masyarakat setiap tahun anggaran "
            "sesuai dengan ketentuan peraturan perundang undangan yang berlaku bagi seluruh warga desa").split()


def restoration_input():
    rng = random.Random(7)
    mapping = {}
    for i in range(1, PLACEHOLDERS + 1):
        kind = ("PERSON", "EMAIL_ADDRESS", "PHONE_NUMBER", "LOCATION")[i % 4]
        mapping[f"<{kind}_{i}>"] = f"value {i} \\1 $0"
    keys = list(mapping)
    parts, size = [], 0
    while size < 1_000_000:
        piece = " ".join(rng.choice(WORDS_EN) for _ in range(8)) + " " + rng.choice(keys) + " "
        parts.append(piece)
        size += len(piece)
    return "".join(parts), mapping


def restore_with_re(text, mapping):
    keys = sorted(mapping, key=len, reverse=True)
    pattern = re.compile("|".join(re.escape(k) for k in keys))
    return pattern.sub(lambda m: mapping[m.group(0)], text)


def paragraphs():
    """Paragraphs of two to four sentences of one language, drawn from the
    English and Indonesian paragraphs of testdata/privacy."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "testdata", "privacy", "language_goldens.json"), encoding="utf-8") as f:
        goldens = json.load(f)["paragraphs"]
    sentences = {}
    for p in goldens:
        sentences.setdefault(p["language"], []).extend(s.strip() + "." for s in p["text"].split(".") if s.strip())
    rng = random.Random(11)
    languages = sorted(sentences)
    return [" ".join(rng.sample(sentences[languages[i % len(languages)]], rng.randint(2, 4)))
            for i in range(PARAGRAPHS)]


def langdetect_all(texts):
    from langdetect import DetectorFactory, detect
    DetectorFactory.seed = 0
    return [detect(t) for t in texts]


def main():
    langdetect = require("langdetect")
    text, mapping = restoration_input()
    ours = lambda: restore_placeholders(text, mapping)  # noqa: E731
    theirs = lambda: restore_with_re(text, mapping)  # noqa: E731
    assert ours() == theirs(), "restorations differ"
    print(f"restoring {PLACEHOLDERS:,} placeholders in {len(text) / 1e6:.1f} MB, ours (1 thread) vs re (1 process):")
    with one_core():
        print(report("one core", paired_ratios(ours, theirs, rounds=7)))

    texts = paragraphs()
    langdetect.DetectorFactory.seed = 0
    want = langdetect_all(texts)
    got = [detect_language(t) for t in texts]
    differ = sorted({(b, a) for a, b in zip(got, want) if a != b})
    agree = sum(a == b for a, b in zip(got, want))
    print(f"detecting {PARAGRAPHS:,} paragraphs: CLD2 agrees with langdetect on {agree:,} "
          f"(differing as langdetect -> ours: {differ or 'none'})")
    # CLD2 tells Malay from Indonesian where langdetect says Indonesian on a
    # few short paragraphs; anything beyond that is a fault.
    assert agree >= 0.995 * len(texts) and set(differ) <= {("id", "ms")}, "detections differ"
    sample = texts[:2000]  # langdetect takes seconds per thousand
    ours = lambda: [detect_language(t) for t in sample]  # noqa: E731
    theirs = lambda: langdetect_all(sample)  # noqa: E731
    print(f"detecting {len(sample):,} paragraphs per round, ours (1 thread) vs langdetect (1 process):")
    with one_core():
        print(report("one core", paired_ratios(ours, theirs, rounds=5)))

    workers = len(os.sched_getaffinity(0))
    chunks = [sample[i::workers] for i in range(workers)]
    with concurrent.futures.ThreadPoolExecutor(workers) as threads, \
            concurrent.futures.ProcessPoolExecutor(workers) as processes:
        list(processes.map(langdetect_all, [[t] for t in sample[:workers]]))  # warmed: profiles loaded
        ours_all = lambda: list(threads.map(lambda c: [detect_language(t) for t in c], chunks))  # noqa: E731
        theirs_all = lambda: list(processes.map(langdetect_all, chunks))  # noqa: E731
        print(report(f"all cores, {workers} caller threads (ours) vs {workers} processes (langdetect)",
                     paired_ratios(ours_all, theirs_all, rounds=5)))


if __name__ == "__main__":
    main()
