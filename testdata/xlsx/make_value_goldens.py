#!/usr/bin/python3
"""Writes value_goldens.json: for a table of stored cell values and number
formats, the text the loader writes for what openpyxl 3.0.9 returns (its
worksheet reader's number, boolean, date and duration rules, str() of the
value), and openpyxl's date and duration tests of number format codes.

Run with Debian's /usr/bin/python3 (python3-openpyxl 3.0.9); commit the
output."""
import json
import os
import warnings

import openpyxl
from openpyxl.styles.numbers import is_date_format, is_timedelta_format
from openpyxl.utils.datetime import MAC_EPOCH, WINDOWS_EPOCH, from_excel, from_ISO8601
from openpyxl.worksheet._reader import _cast_number

HERE = os.path.dirname(os.path.abspath(__file__))
assert openpyxl.__version__ == "3.0.9", openpyxl.__version__

FORMATS = [
    "General", "0", "0.00%", "mm-dd-yy", "d-mmm-yy", "h:mm AM/PM", "h:mm:ss", "[h]:mm:ss", "mm:ss",
    "[mm]:ss", "[ss].00", "[H]:MM", "yyyy-mm-dd;@", '"day" 0', "[Red]0.00", "[$-409]0", "d",
    "0;[Red]-yyyy", "\\d0", "#,##0.00_);[Red](#,##0.00)", "mmss.0", "##0.0E+0", "@", "[DBNum1]0",
    "[$-F800]dddd, mmmm dd, yyyy",
]

# type, stored value, style kind ("plain", "date", "duration"), epoch
CELLS = [
    ("n", "3", "plain", 1900), ("n", "3.0", "plain", 1900), ("n", "-7", "plain", 1900),
    ("n", "007", "plain", 1900), ("n", "0.1", "plain", 1900), ("n", "1E16", "plain", 1900),
    ("n", "1e-05", "plain", 1900), ("n", "-2.5E-7", "plain", 1900), ("n", "0.25", "plain", 1900),
    ("n", "123456789012345678901234", "plain", 1900), ("n", "1234567.5", "plain", 1900),
    ("n", "0", "plain", 1900), ("n", "-0.0", "plain", 1900), ("n", "1e400", "plain", 1900),
    ("n", "45322", "date", 1900), ("n", "45322.5", "date", 1900), ("n", "45322.000011574", "date", 1900),
    ("n", "0.75", "date", 1900), ("n", "0", "date", 1900), ("n", "1", "date", 1900),
    ("n", "59", "date", 1900), ("n", "60", "date", 1900), ("n", "61", "date", 1900),
    ("n", "-1", "date", 1900), ("n", "0.99999999", "date", 1900), ("n", "3000000", "date", 1900),
    ("n", "45322", "date", 1904), ("n", "0", "date", 1904), ("n", "0.5", "date", 1904),
    ("n", "1.5", "duration", 1900), ("n", "0.0416666666666667", "duration", 1900),
    ("n", "-0.25", "duration", 1900), ("n", "2", "duration", 1900), ("n", "1.0000057870370", "duration", 1900),
    ("b", "1", "plain", 1900), ("b", "0", "plain", 1900),
    ("e", "#DIV/0!", "plain", 1900), ("e", "#N/A", "plain", 1900), ("str", "=A1 text", "plain", 1900),
    ("d", "2024-01-31T10:20:30Z", "plain", 1900), ("d", "2024-01-31", "plain", 1900),
    ("d", "10:20:30.5", "plain", 1900), ("d", "PT2H30M", "plain", 1900),
]


def text(value):
    return None if value is None else str(value)


def cell(t, v, kind, epoch):
    if t == "n":
        value = _cast_number(v)
        if kind != "plain":
            try:
                value = from_excel(value, WINDOWS_EPOCH if epoch == 1900 else MAC_EPOCH,
                                   timedelta=kind == "duration")
            except (OverflowError, ValueError):
                value = "#VALUE!"
        return text(value)
    if t == "b":
        return text(bool(int(v)))
    if t == "d":
        return text(from_ISO8601(v))
    return v


def main():
    warnings.simplefilter("ignore")
    out = {
        "formats": [{"code": f, "date": is_date_format(f), "duration": is_timedelta_format(f)}
                    for f in FORMATS],
        "cells": [{"type": t, "value": v, "kind": k, "epoch": e, "text": cell(t, v, k, e)}
                  for t, v, k, e in CELLS],
    }
    with open(os.path.join(HERE, "value_goldens.json"), "w", encoding="utf-8") as f:
        json.dump(out, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
