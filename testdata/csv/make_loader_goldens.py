#!/usr/bin/python3
"""Writes the delimited-text fixtures (fixtures/) and loader_goldens.json:
for each fixture and options, what the loader's steps give when run over
Python 3.11's csv.Sniffer and pandas 1.5.3 (read_csv with engine="python",
dtype=str, na_filter=False; to_markdown as testdata/table_render/
markdown_oracle.py renders it: its alignment, each cell its own text, "|"
in a cell written "\\|"): the Markdown text and raw_table, or the class
of the reader's error.

Run with Debian's /usr/bin/python3 (pandas 1.5.3, tabulate 0.8.9); commit
the output."""
import csv
import json
import os

import sys

import pandas as pd
import tabulate

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "table_render"))
from markdown_oracle import to_markdown  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

assert pd.__version__ == "1.5.3", pd.__version__
assert tabulate.__version__ == "0.8.9", tabulate.__version__

# name -> bytes
FILES = {
    "header_row.csv": b"a,b\n1,2\n",
    "semicolons.csv": b"name;qty;note\nbolt;007;NA\nnut;;null\n",
    "no_candidate.csv": b"alpha\nbeta\n",
    "commas_in.tsv": b"a,b\tc\nd,e\tf\n",
    "double_space.ssv": b"a  b\nc d e\n",
    "pipes.psv": b"x|y\n1|2\n",
    "quoted.csv": b'id,text\n1,"multi\r\nline, with comma"\n2,"say ""hi"""\n',
    "blank_lines.csv": b"\n\na,b\n\n1,2\n  \n3,4\n\n",
    "short_rows.csv": b"a,b,c\n1,2\n3\n",
    "bom_quoted.csv": b'\xef\xbb\xbf"id",name\n1,x\n',
    "bom_plain.csv": b"\xef\xbb\xbfid,name\n1,x\n",
    "crlf.csv": b"a,b\r\n1,2\r\n",
    "pipe_in_cell.csv": b'k,v\n"a|b",c\n',
    "duplicate_labels.csv": b"A,A,,A.1\n1,2,3,4\n",
    "latin1.csv": "caf\u00e9,na\u00efve\n1,2\n".encode("latin-1"),
    "regex_sep.csv": b"a1b22c\n  d3e4f  \n",
    "unicode.csv": "Stra\u00dfe,\u65e5\u672c\n\u20ac,x\n".encode("utf-8"),
    "wide_later.csv": b"a,b\nc,d\ne,f,g\n",
    "wide_first_data.csv": b"a,b\n1,2,3\n4,5,6\n",
    "empty.csv": b"",
    "only_blank.csv": b"\n\n  \n",
    "bad_utf8.csv": b"a,b\n\xff,1\n",
    "unclosed_quote.csv": b'a,b\n"open,1\n',
    "text_after_quote.csv": b'a,b\n"x"y,1\n',
}

# name, file, options
CASES = [
    ("no_header", "header_row.csv", {}),
    ("header_zero", "header_row.csv", {"header": 0}),
    ("sniffed_semicolon_keeps_cell_texts", "semicolons.csv", {}),
    ("sniff_fails_comma", "no_candidate.csv", {}),
    ("tsv_splits_on_tab_only", "commas_in.tsv", {}),
    ("sep_wins_over_extension", "commas_in.tsv", {"sep": ","}),
    ("ssv_double_space_is_empty_field", "double_space.ssv", {}),
    ("psv", "pipes.psv", {}),
    ("quoted_fields", "quoted.csv", {"header": 0}),
    ("blank_lines_skipped", "blank_lines.csv", {}),
    ("header_counts_records_not_lines", "blank_lines.csv", {"header": 1}),
    ("short_rows_none", "short_rows.csv", {}),
    ("short_rows_with_header", "short_rows.csv", {"header": 0}),
    ("bom_quoted", "bom_quoted.csv", {"header": 0}),
    ("bom_plain", "bom_plain.csv", {}),
    ("crlf", "crlf.csv", {}),
    ("pipe_escaped", "pipe_in_cell.csv", {}),
    ("duplicate_labels", "duplicate_labels.csv", {"header": 0}),
    ("latin1", "latin1.csv", {"encoding": "latin-1"}),
    ("latin1_as_utf8_fails", "latin1.csv", {}),
    ("regex_sep", "regex_sep.csv", {"sep": r"\d+"}),
    ("unicode", "unicode.csv", {}),
    ("header_only", "header_row.csv", {"header": 1}),
    ("record_longer_than_first", "wide_later.csv", {}),
    ("empty", "empty.csv", {}),
    ("only_blank_lines", "only_blank.csv", {}),
    ("bad_utf8", "bad_utf8.csv", {}),
    ("unclosed_quote", "unclosed_quote.csv", {}),
    ("text_after_quote", "text_after_quote.csv", {}),
]


def detect_separator(path, encoding):
    ext = path.rsplit(".", 1)[-1].lower()
    if ext == "tsv":
        return "\t"
    if ext == "psv":
        return "|"
    if ext == "ssv":
        return " "
    try:
        with open(path, "r", encoding=encoding) as f:
            sample = f.read(4096)
        return csv.Sniffer().sniff(sample, delimiters="\t|,;").delimiter
    except Exception:
        return ","


def markdown(df):
    return to_markdown(df)


def load(path, options):
    encoding = options.get("encoding", "utf-8")
    sep = options.get("sep") or detect_separator(path, encoding)
    header = options.get("header")
    try:
        df = pd.read_csv(path, sep=sep, encoding=encoding, header=header, engine="python",
                         na_filter=False, dtype=str)
    except (UnicodeDecodeError, pd.errors.EmptyDataError, pd.errors.ParserError) as e:
        return {"sep": sep, "error": type(e).__name__}
    raw = df.to_numpy().tolist()
    if header is not None:
        raw = [list(df.columns)] + raw
    return {"sep": sep, "text": markdown(df), "raw_table": raw}


def main():
    os.makedirs(FIXTURES, exist_ok=True)
    for name, data in FILES.items():
        with open(os.path.join(FIXTURES, name), "wb") as f:
            f.write(data)
    out = []
    for name, file, options in CASES:
        out.append({"name": name, "file": file, "options": options,
                    **load(os.path.join(FIXTURES, file), options)})
    with open(os.path.join(HERE, "loader_goldens.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
