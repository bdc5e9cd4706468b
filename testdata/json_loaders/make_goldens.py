#!/usr/bin/python3
"""Writes goldens.json: how payload field values and fetch times render, as
Python itself renders them. Run with /usr/bin/python3 (3.11):

    /usr/bin/python3 testdata/json_loaders/make_goldens.py

"values": [JSON text of one field value, its line text]: a top-level value
is str() of it ("" for null), a nested one json.dumps(ensure_ascii=False).
"fetched_at": [the text, its "%Y-%m-%d %H:%M:%S" form or null when
datetime.fromisoformat refuses it], only for the forms the loader accepts
and a few it must refuse."""
import json
import pathlib
from datetime import datetime

VALUES = [
    "null", "true", "false", "0", "-0", "12", "-12", "1e2", "12.50", "2.0", "-0.0", "0.1",
    "1e16", "9999999999999998.0", "1e-05", "0.0001", "0.00012345", "123456789012345680000.0",
    "1.5e300", "-2.5e-7", "18446744073709551615", "-9223372036854775809",
    "1" + "0" * 399,
    '"plain"', '"line\\nfeed"', '"caf\\u00e9"', '""',
    "[]", "{}", "[1, 2.5, true, false, null]", '{"a": [true, null], "b": {"c": false}}',
    '["caf\\u00e9", "\\u65e5\\u672c", "\\ud83d\\ude00"]', '["tab\\there", "\\u0001\\u001f", "q\\"b\\\\"]',
    '{"k\\n": "v\\u007f"}', "[1e16, 1e-05, 100.0, 1e2, 12.50]", "[NaN, Infinity, -Infinity]",
    "[18446744073709551616]",
]

FETCHED_AT = [
    "2024-05-06", "2024-05-06T07", "2024-05-06T07:08", "2024-05-06T07:08:09",
    "2024-05-06 07:08:09", "2024-05-06T07:08:09.123+07:00", "2024-05-06T07:08:09Z",
    "2024-05-06 07:08:09.999999-05:00", "2024-05-06T07:08:09.1234567", "2024-05-06T07Z",
    "2024-05-06T07:08-03:30", "2024-02-29T23:59:59", "0001-01-01",
    "", "2024-5-06", "2024-05-06T", "2024-05-06T7:08", "2024-05-06T07:08:09.",
    "2023-02-29", "2024-13-01", "2024-05-06T24:00", "2024-05-06T07:60", "2024-05-06T07:08:60",
    "0000-01-01", "2024-05-06Z", "2024-05-06T07:08:09+25:00", "2024-05-06T07:08:09+07:0",
]


def line(text):
    value = json.loads(text)
    if value is None:
        return ""
    if isinstance(value, (list, dict)):
        return json.dumps(value, ensure_ascii=False)
    return str(value)


def fetched(text):
    try:
        return datetime.fromisoformat(text).strftime("%Y-%m-%d %H:%M:%S")
    except ValueError:
        return None


def main():
    out = {"values": [[t, line(t)] for t in VALUES],
           "fetched_at": [[t, fetched(t)] for t in FETCHED_AT]}
    path = pathlib.Path(__file__).with_name("goldens.json")
    # One case a line.
    parts = []
    for key, rows in out.items():
        body = ",\n".join("  " + json.dumps(row) for row in rows)
        parts.append(f' "{key}": [\n{body}\n ]')
    path.write_text("{\n" + ",\n".join(parts) + "\n}\n", encoding="utf-8")


if __name__ == "__main__":
    main()
