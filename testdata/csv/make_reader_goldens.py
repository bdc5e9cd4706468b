#!/usr/bin/python3
"""Writes reader_goldens.json: what Python 3.11's csv.reader gives for each
text and dialect (the records, or the csv.Error text and the records read
before it), and which delimiter csv.Sniffer().sniff picks for each sample
among the given candidates (or its error).

Run with Debian's /usr/bin/python3 (3.11); commit the output."""
import csv
import io
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
assert sys.version_info[:2] == (3, 11), sys.version

# A text is a string, or a list of [piece, times] pairs for long ones.
READER_CASES = [
    # name, text, dialect keywords
    ("plain", "a,b,c\n1,2,3\n", {}),
    ("no_final_newline", "a,b\n1,2", {}),
    ("crlf_and_lone_cr", "a,b\r\nc\rd\n", {}),
    ("blank_lines_are_empty_records", "a\n\nb\r\n\r\nc\r\r", {}),
    ("empty_fields", ",a,,\n,\n", {}),
    ("quoted_delimiter_and_newlines", 'a,"x,y\r\nz",b\n"q\rr"\n', {}),
    ("doubled_quote", '"say ""hi""",x\n', {}),
    ("text_after_closing_quote", 'a,"b"c,d\n', {}),
    ("text_after_closing_quote_strict", 'a,"b"c,d\n', {"strict": True}),
    ("quote_inside_unquoted_field", 'a"b,c\n', {}),
    ("unterminated_quote", 'a,"bc\nde', {}),
    ("unterminated_quote_strict", 'a,"bc\nde', {"strict": True}),
    ("quote_at_end_of_data", 'a,"', {}),
    ("no_doublequote", '"a""b",c\n', {"doublequote": False}),
    ("escapechar", 'a\\,b,c\\\\d\n"e\\"f"\n', {"escapechar": "\\"}),
    ("escaped_line_break", "a\\\nb,c\n", {"escapechar": "\\"}),
    ("escape_at_end_of_line", "a\\", {"escapechar": "\\"}),
    ("skipinitialspace", ' a,  b, "c, d"\n', {"skipinitialspace": True}),
    ("quote_none", '"a","b"\n', {"quoting": csv.QUOTE_NONE}),
    ("quote_all_reads_as_minimal", '"a",b\n', {"quoting": csv.QUOTE_ALL}),
    ("other_delimiter", "a;b;c\n1;;3\n", {"delimiter": ";"}),
    ("tab_delimiter", "a\tb\t\n", {"delimiter": "\t"}),
    ("space_delimiter", "a  b c\n", {"delimiter": " "}),
    ("non_ascii_delimiter", "a§b§c\ně§\n", {"delimiter": "§"}),
    ("non_ascii_quotechar", "«a,b»,c\n", {"quotechar": "«"}),
    ("nul_is_ordinary", "a\x00b,c\n", {}),
    ("unicode_text", "Grüße,日本\n€,x\n", {}),
    ("bom_is_text", "\ufeffa,b\n", {}),
    ("field_at_limit", [["x", 131072], [",y\n", 1]], {}),
    ("field_past_limit", [["ab\n", 1], ["x", 131073], ["\n", 1]], {}),
    ("quoted_field_past_limit", [['"', 1], ["é", 131073], ['"\n', 1]], {}),
    ("empty", "", {}),
    ("only_newline", "\n", {}),
]

SNIFF_CASES = [
    # name, sample, candidate delimiters
    ("comma", "a,b,c\n1,2,3\n4,5,6\n", "\t|,;"),
    ("semicolon", "a;b;c\n1;2;3\n", "\t|,;"),
    ("tab", "a\tb\n1\t2\n", "\t|,;"),
    ("pipe", "a|b|c\n1|2|3\n", "\t|,;"),
    ("no_candidate", "abc\ndef\n", "\t|,;"),
    ("single_line_no_candidate", "hello world", "\t|,;"),
    ("quoted_fields_decide", '"a";"b,c";"d"\n"e";"f";"g"\n', "\t|,;"),
    ("quoted_single_column", '"a"\n"b"\n', "\t|,;"),
    ("preferred_comma_over_semicolon", "a,b;c\n1,2;3\n", "\t|,;"),
    ("pipe_and_semicolon_tie", "a|b;c\n1|2;3\n", "\t|,;"),
    ("inconsistent_counts", "a,b,c\n1,2\n3,4,5,6\nx;y\n", "\t|,;"),
    ("mode_by_chunks", "".join(f"{i},{i};{i}\n" if i % 3 else f"{i};{i}\n" for i in range(25)), "\t|,;"),
    ("quote_delim_not_candidate", "'a':'b'\n'c':'d'\n", "\t|,;"),
    ("any_delimiter", "a:b:c\n1:2:3\n", ""),
    ("empty", "", "\t|,;"),
]


def joined(text):
    return text if isinstance(text, str) else "".join(p * n for p, n in text)


def summary(rows):
    """Long rows are recorded as their fields' lengths."""
    return [r if sum(map(len, r)) < 1000 else {"lengths": list(map(len, r))} for r in rows]


def read(text, dialect):
    out = {"rows": []}
    reader = csv.reader(io.StringIO(joined(text), newline=""), **dialect)
    try:
        for row in reader:
            out["rows"].append(row)
    except csv.Error as e:
        out["error"] = str(e)
    out["rows"] = summary(out["rows"])
    return out


def sniff(sample, delimiters):
    try:
        return {"delimiter": csv.Sniffer().sniff(sample, delimiters or None).delimiter}
    except csv.Error as e:
        return {"error": str(e)}


def main():
    cases = {"reader": [], "sniff": []}
    for name, text, dialect in READER_CASES:
        cases["reader"].append({"name": name, "text": text, "dialect": dialect, **read(text, dialect)})
    for name, sample, delimiters in SNIFF_CASES:
        cases["sniff"].append({"name": name, "sample": sample, "delimiters": delimiters,
                               **sniff(sample, delimiters)})
    with open(os.path.join(HERE, "reader_goldens.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
