#!/usr/bin/python3
"""Writes utf8_cases.json: byte pieces fed one after the other to the
streaming character counter, with what Python's incremental strict UTF-8
decoder answers for them (the characters after each piece, or the piece
where decoding fails with its reason and span)."""
import codecs
import json
import os

CASES = {
    "ascii": [b"hello", b" world"],
    "empty": [],
    "bom and crlf": [b"\xef\xbb\xbfa\r\n"],
    "two-byte split": [b"a\xc3", b"\xa9b"],
    "three-byte split twice": [b"\xe2", b"\x82", b"\xacx"],
    "four-byte split": [b"\xf0\x9f", b"\x98\x80"],
    "four-byte split 3+1": [b"z\xf0\x9f\x98", b"\x80"],
    "long ascii then multibyte": [b"abcdefghijklmnop\xc3\xa9qrstuvwxyz0123456789"],
    "invalid start byte": [b"ok", b"a\xffb"],
    "stray continuation": [b"\x80"],
    "overlong two-byte": [b"\xc0\xaf"],
    "overlong three-byte": [b"\xe0\x80\xaf"],
    "surrogate": [b"\xed\xa0\x80"],
    "past max code point": [b"\xf4\x90\x80\x80"],
    "start byte f5": [b"\xf5\x80\x80\x80"],
    "bad continuation across pieces": [b"\xe2\x82", b"A"],
    "bad second byte across pieces": [b"\xe0", b"\x80"],
    "truncated tail": [b"abc\xe2\x82"],
    "truncated tail alone": [b"\xf0"],
    "max code point": [b"\xf4\x8f\xbf\xbf"],
    "nul and controls": [b"\x00\t\x7f"],
}


def oracle(pieces):
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    counts = []
    for index, piece in enumerate(pieces + [None]):
        try:
            if piece is None:
                decoder.decode(b"", final=True)
            else:
                counts.append(len(decoder.decode(piece)))
        except UnicodeDecodeError as e:
            return {"counts": counts, "error": {"piece": index, "reason": e.reason,
                                                "start": e.start, "end": e.end}}
    return {"counts": counts, "error": None}


def main():
    cases = [dict(name=name, pieces=[p.hex() for p in pieces], **oracle(pieces))
             for name, pieces in CASES.items()]
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "utf8_cases.json"), "w") as f:
        json.dump(cases, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
