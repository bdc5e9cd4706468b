"""Writes wordpiece_unicode.inc: the character classes of the `tokenizers`
library's BERT normaliser and pre-tokenizer, read from the library itself.

    py=$(scripts/test-venv); $py sdk/vorn_inference/make_unicode_tables.py

The library's tables are of other Unicode versions than the system's ICU
(its non-spacing marks of an older one, its punctuation and format
characters of a newer one), so the tokenizer takes these classes from here
and only NFD and lowercasing from ICU. Each class is a list of inclusive
code point ranges; a character is probed alone and between two letters,
through a normaliser that neither lowercases nor spaces ideographs:
"a<c>b" is "ab" when the normaliser removes c, the words a and b when c is
whitespace, and a, c, b when c is punctuation; c alone vanishes with accents
stripped, and not without, when c is a non-spacing mark.
"""
import json
import os
import unicodedata

from tokenizers import Tokenizer

HERE = os.path.dirname(os.path.abspath(__file__))
VOCAB = {"[UNK]": 0, "a": 1, "b": 2, "ab": 3}


def tokenizer(strip_accents):
    return Tokenizer.from_str(json.dumps({
        "version": "1.0", "truncation": None, "padding": None, "added_tokens": [],
        "normalizer": {"type": "BertNormalizer", "clean_text": True, "handle_chinese_chars": False,
                       "strip_accents": strip_accents, "lowercase": False},
        "pre_tokenizer": {"type": "BertPreTokenizer"}, "post_processor": None, "decoder": None,
        "model": {"type": "WordPiece", "unk_token": "[UNK]", "continuing_subword_prefix": "##",
                  "max_input_chars_per_word": 100, "vocab": VOCAB}})).compile()


def ranges(cps):
    out = []
    for c in sorted(cps):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def main():
    plain, stripping = tokenizer(False), tokenizer(True)
    cps = [c for c in range(0x110000) if not 0xD800 <= c < 0xE000]
    between = plain.encode_batch(["a" + chr(c) + "b" for c in cps], add_special_tokens=False, padding=None)
    alone = plain.encode_batch([chr(c) for c in cps], add_special_tokens=False, padding=None)
    stripped = stripping.encode_batch([chr(c) for c in cps], add_special_tokens=False, padding=None)
    classes = {"removed": set(), "whitespace": set(), "punctuation": set(), "nonspacing_mark": set()}
    for c, e, a, s in zip(cps, between, alone, stripped):
        ids = e.ids
        if ids == [3]:
            classes["removed"].add(c)
        elif ids == [1, 2]:
            classes["whitespace"].add(c)
        elif len(ids) == 3 and ids[0] == 1 and ids[2] == 2:
            classes["punctuation"].add(c)
        # A character with a canonical decomposition is decomposed first,
        # so only the others tell whether the character itself is a mark.
        if a.ids and not s.ids and not unicodedata.decomposition(chr(c))[:1].isalnum():
            classes["nonspacing_mark"].add(c)
    with open(os.path.join(HERE, "wordpiece_unicode.inc"), "w") as f:
        f.write("// Made by make_unicode_tables.py from the tokenizers library; do not edit.\n")
        for name, cps_of in classes.items():
            f.write(f"VT_UNICODE_CLASS({name},\n")
            rs = ranges(cps_of)
            for i in range(0, len(rs), 6):
                f.write("  " + " ".join(f"{{0x{a:X}, 0x{b:X}}}," for a, b in rs[i:i + 6]) + "\n")
            f.write(")\n")


if __name__ == "__main__":
    main()
