#!/usr/bin/python3
"""Writes cases.json: pairs of words with the ratio difflib.SequenceMatcher
answers for them, for the keyword scan-error check's tests.

    /usr/bin/python3 testdata/similarity/make_cases.py
"""
import difflib
import json
import pathlib

KEYWORDS = ["PENJELASAN", "MEMUTUSKAN"]
WORDS = [
    "PENJEI,ASAN", "PENGELASAN", "pengelasan", "PENJ3LASAN", "PENJELAS", "PENJELASAN",
    "PENJELASANNYA", "PENJELASAN1234", "MEMUTUSKAM", "MEMUTUSKAH", "MEMUTUSKN", "EMUTUSKAN",
    "MEMUTUS", "MEMUTUSKAN2", "MENETAPKAN", "MENIMBANG", "MENGINGAT", "12345", "",
    "NASALEJNEP", "ASANPENJEL", "PÉNJELASAN", "PENJELASAN\u0130", "AAAAAAAAAA", "P E N J E",
]
PAIRS = [(w, k) for w in WORDS for k in KEYWORDS] + [
    ("", ""), ("abc", ""), ("", "abc"), ("abcd", "bcda"), ("abxcd", "abcd"), ("aaab", "abaa"),
    ("qabxcd", "abycdf"), ("ababab", "bababa"), ("äöü x äöü", "x äöü äöü"),
]


def main():
    cases = [{"a": a, "b": b, "ratio": difflib.SequenceMatcher(None, a, b, autojunk=False).ratio()}
             for a, b in PAIRS]
    out = pathlib.Path(__file__).with_name("cases.json")
    out.write_text(json.dumps(cases, ensure_ascii=False, indent=1) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
