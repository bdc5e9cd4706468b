#!/usr/bin/python3
"""Writes the table rendering goldens: for each grid, with and without a
header row and with and without the row numbers, the Markdown table of
markdown_oracle.py (pandas' to_markdown with tabulate's alignment, each cell
its own text, "|" in a cell escaped as "\\|"; checked to equal pandas' own
to_markdown wherever pandas prints no cell anew), what to_csv and to_html
return, and what PyYAML's dump writes for the rows as records.

Run with Debian's /usr/bin/python3 (pandas 1.5.3, tabulate 0.8.9 without
wcwidth, PyYAML 6.0); commit the output."""
import csv
import io
import json
import os

import pandas as pd
import yaml

from markdown_oracle import to_markdown

HERE = os.path.dirname(os.path.abspath(__file__))

assert yaml.__version__ == "6.0", yaml.__version__

LONG = ("A cell long enough to make PyYAML fold it onto continuation lines, "
        "since its width is over eighty columns")

GRIDS = {
    "name_age": [["Name", "Age"], ["Alice", "30"]],
    "numbers_stay_text": [["code", "amount", "flag"],
                          ["007", "1234567.5", "True"],
                          ["0012", "-3", "1"],
                          ["x", "1e5", "False"]],
    "bool_column": [["ok"], ["True"], ["False"]],
    # Columns of numbers: decimal-aligned and flush right, as pandas prints them.
    "aligned_numbers": [["name", "qty", "price", "ratio", "mixed"],
                        ["a", "1", "1.5", "10", "True"],
                        ["bb", "22", "10.25", "-3.5", "1"],
                        ["c", " 7 ", "3", "1e+05", "-2"],
                        ["d", "+4", "0.125", "nan", "1_000"]],
    "number_words": [["inf", "NaN", "1e400", "Infinity", " nan", "-inf"],
                     ["1", "2", "3", "4", "5", "6"]],
    "unicode_digits": [["\u0661\u0662", "\uff13.5"], ["7", "8"]],
    # Cells pandas would print anew keep their text, aligned the same way.
    "numbers_printed_anew": [["x", "y"], ["1.50", "1e5"], ["1234567.5", "2.0"],
                             ["007", " 3.25 "], ["", "1_0.5"]],
    "numbers_with_missing_cells": [["a", "b"], ["1.5"], ["2", "3"]],
    "multiline_numbers": [["n", "t"], ["12\n", "a\nb"], ["3.5", "c"]],
    "pipes": [["a|b", "c"], ["|", "x||y"]],
    "duplicate_and_empty_headers": [["A", "A", "", "A.1", "", "Unnamed: 2"],
                                    ["1", "2", "3", "4", "5", "6"]],
    "multiline_cells": [["Head\nline2", "B"],
                        ["x\ny\nz", "  padded  "],
                        ["", "\r\nq"],
                        ["a\x0bb", "tail\n"]],
    "ragged": [["a", "b", "c"], ["1"], ["2", "3"]],
    "unicode": [["Cr\u00e8me br\u00fbl\u00e9e", "\u65e5\u672c\u8a9e"],
                ["\u00fcn\u00ef", "\U0001D11E music"]],
    "html_escapes": [["<b>", "&amp;"], ["a>b", "\t tab "], ["x\ty", "\u3000wide\u3000"]],
    "csv_quoting": [["a,b", "say \"hi\""], ["", ""], ["line\nbreak", "cr\rx"]],
    "single_empty_cell": [["only"], [""]],
    "one_row": [["Name", "Age"]],
    "empty_rows": [[], []],
    "no_rows": [],
    "yaml_scalars": [
        ["value"],
        ["yes"], ["No"], ["null"], ["~"], [""], ["2024-01-02"],
        ["2024-1-2 3:04:05.5 +07:00"], ["1_000"], ["0x1F"], ["0b101"], ["0o7"],
        [".5"], ["1:30"], ["1:30.5"], ["190:20:30"], [".inf"], ["-.Inf"], [".NaN"],
        ["<<"], ["="], ["- dash"], ["-x"], ["? q"], ["?q"], [": c"], ["a: b"], ["a:b"],
        ["a #b"], ["a#b"], ["#x"], ["[x]"], ["x, y"], ["{x}"], ["'quote'"], ["it's"],
        ["\"dq\""], ["%p"], ["@a"], ["`b"], ["!t"], ["&a"], ["*a"], ["|l"], [">f"],
        ["--- doc"], ["... end"], [" lead"], ["trail "], [LONG], [LONG + " '" + LONG + "'"],
        ["tab\there"], ["\x07bell"], ["nbsp\u00a0x"], ["\u2028sep"], ["\ufeffbom"],
        ["emoji \U0001F600"], ["a\n\nb"], [" \n x"], ["x \ny"], ["\nlead break"],
        ["multi\nline " + LONG], ["quote \" and \\ back" + "\x01"], ["1e5"], ["1.0e+5"],
        ["+12"], ["-0"], ["0777"], ["08"], ["True"], ["off"], ["NULL"], ["Null"],
        ["\u0085next"], ["\U0010FFFF"],
    ],
    "yaml_keys": [["index", "k" * 130, "key\nwith break", "short"],
                  ["own index", "v", "w", "x"]],
    "long_line_cells": [["name", "text"], ["a", LONG + " " + LONG]],
}


def pandas_names(header):
    """Column names that pandas' read_csv gives a header row."""
    if not header:
        return []
    line = io.StringIO()
    csv.writer(line, quoting=csv.QUOTE_ALL, lineterminator="\n").writerow(header)
    frame = pd.read_csv(io.StringIO(line.getvalue()), dtype=str,
                        keep_default_na=False, header=0)
    return list(frame.columns)


def records(rows, header):
    if header is None:
        width = max((len(r) for r in rows), default=0)
        return [{i: (r[i] if i < len(r) else None) for i in range(width)} for r in rows]
    width = max([len(header)] + [len(r) for r in rows])
    names = pandas_names(header + [""] * (width - len(header)))
    return [dict(zip(names[:len(r)], r)) for r in rows]


def yaml_text(rows, header, index):
    recs = records(rows, header)
    if index:
        recs = [{"index": i, **r} for i, r in enumerate(recs)]
    return yaml.dump(recs, default_flow_style=False, allow_unicode=True, sort_keys=False)


def render(rows, header, index):
    out = {"yaml": yaml_text(rows, header, index)}
    try:
        df = pd.DataFrame(rows) if header is None else pd.DataFrame(rows, columns=header)
    except ValueError as e:
        out["error"] = str(e)
        return out
    out["markdown"] = to_markdown(df, index)
    out["csv"] = df.to_csv(index=index)
    out["html"] = df.to_html(index=index)
    return out


def main():
    cases = []
    for name, grid in GRIDS.items():
        variants = [(grid, None)]
        if grid:
            variants.append((grid[1:], grid[0]))
        for rows, header in variants:
            for index in (True, False):
                case = {"name": name, "rows": rows, "header": header, "index": index}
                case.update(render(rows, header, index))
                cases.append(case)
    # A header row shorter than the data rows cannot head a frame, but the
    # YAML records still keep every cell.
    for rows, header in [([["1", "2", "3"]], ["A"]), ([["1"], ["2", "3"]], ["A", "B", "C"])]:
        case = {"name": "ragged_header", "rows": rows, "header": header, "index": False}
        case.update(render(rows, header, False))
        cases.append(case)
    with open(os.path.join(HERE, "goldens.json"), "w", encoding="utf-8") as f:
        json.dump(cases, f, indent=1, ensure_ascii=True)
        f.write("\n")


if __name__ == "__main__":
    main()
