#!/usr/bin/python3
"""Writes cases.json: inputs of urllib.parse's split, join, unquote,
parse_qsl, quoting and the netloc attributes with what /usr/bin/python3 answers, for url_parse_test.cc.

    /usr/bin/python3 testdata/url_parse/make_cases.py
"""
import json
import pathlib
import urllib.parse as up

SPLIT = [
    "https://user:pw@Example.COM:8080/a/b;p?q=1&r=2#frag",
    "HTTP://h/x", "  \x01https://h/p", "ht\ttp://h/a\nb\r", "//host/path", "///p",
    "mailto:someone@example.com", "data:image/png;base64,AAAA", "javascript:void(0)",
    "1http://h", "a+b-c.d:rest", ":nope", "path/only?x#y", "?q", "#f", "", "a#b#c",
    "http://[::1]:80/p", "http://[::1", "http://::1]/", "http://x[::1]/",
    "http://[::1]x/", "http://[127.0.0.1]/", "http://[v1.x]/", "http://[vz.x]/",
    "http://[nothost]/", "http://[fe80::1%25eth0]/", "http://u@[::1]:8/",
    "http://ex\u2100.com/", "http://bücher.de/ä?ö#ü", "tel:+1-816;ext=2",
    "http://h/a;b/c;d", "ftp://h/a;type=i", "foo://h/a;b", "file:///etc/passwd",
    "http://h?a#b?c", "http:", "http:/p", "HTTPS:x",
]
SPLIT_NO_FRAGMENTS = ["http://h/p?q#f", "http://h/p#f?q"]
DEFAULT_SCHEME = [("//h/p", "https"), ("p", " ftp\t"), ("x:y", "http")]
JOIN_BASES = ["http://a/b/c/d;p?q", "https://example.com/articles/news/news_id",
              "http://a/b/", "http://a", "file:///x/y", "result", "", "mailto:x@y"]
JOIN_REFS = [
    "g:h", "g", "./g", "g/", "/g", "//g", "?y", "g?y", "#s", "g#s", "g?y#s", ";x",
    "g;x", "g;x?y#s", "", ".", "./", "..", "../", "../g", "../..", "../../",
    "../../g", "../../../g", "../../../../g", "/./g", "/../g", "g.", ".g", "g..",
    "..g", "./../g", "./g/.", "g/./h", "g/../h", "g;x=1/./y", "g;x=1/../y",
    "http:g", "https:g", "image.png", "folder//image.png", "a//b/../c",
    "data:text/plain,x", "mailto:a@b", "//cdn.example.com/x.js", "ftp://other/x",
]
UNQUOTE = ["abc%20def", "%", "%4", "%41", "%4g", "%e2%82%ac", "%E2%82", "%E2%82A",
           "%ed%a0%80", "%f0%9f%98%80x", "%c3%28", "%ff%fe", "ä%41ö%C3%A4",
           "a+b%2Bc", "no escapes", "%%41"]
QSL = ["a=1&b=2", "a=&b", "&&a=1&", "a=1=2", "x+y=%41+b", "url=http%3A%2F%2Fh%2Fi.png",
       "a;b=1", "=v", "k=", ""]
QUOTE = [("a b/c?d=e&f~g_h.i-j", "/"), ("a b+c", ""), ("100%", "%"), ("ä€😀", "/"),
         ("\x00\x7f|[]", "[]"), ("", "/")]
NETLOC = ["user:pw@Example.COM:8080", "u@h", ":p@h", "@h", "h:", "H:0080", "[::1]:80",
          "[FE80::1%25ETH0]", "a@b@C", "h:8x", "h:99999", "h:+1", "h:١", "", "[::1"]


def attrs(netloc):
    parts = up.urlsplit("//" + netloc) if "[" not in netloc else up.SplitResult("", netloc, "", "", "")
    try:
        port = parts.port
    except ValueError as e:
        port = {"error": str(e)}
    return [parts.username, parts.password, parts.hostname, port]


def result(fn, *args, **kwargs):
    try:
        return {"ok": list(fn(*args, **kwargs)) if not isinstance(fn(*args, **kwargs), str)
                else fn(*args, **kwargs)}
    except ValueError as e:
        return {"error": str(e)}


def main():
    cases = {
        "split": [{"in": u, "scheme": "", "fragments": True, "want": result(up.urlsplit, u)}
                  for u in SPLIT]
        + [{"in": u, "scheme": "", "fragments": False,
            "want": result(up.urlsplit, u, allow_fragments=False)} for u in SPLIT_NO_FRAGMENTS]
        + [{"in": u, "scheme": s, "fragments": True, "want": result(up.urlsplit, u, s)}
           for u, s in DEFAULT_SCHEME],
        "parse": [{"in": u, "want": result(up.urlparse, u)} for u in SPLIT],
        "join": [{"base": b, "url": r, "want": result(up.urljoin, b, r)}
                 for b in JOIN_BASES for r in JOIN_REFS],
        "unquote": [{"in": u, "want": up.unquote(u), "plus": up.unquote_plus(u)}
                    for u in UNQUOTE],
        "quote": [{"in": q, "safe": safe, "want": up.quote(q, safe),
                   "plus": up.quote_plus(q, safe),
                   "to_bytes": list(up.unquote_to_bytes(up.quote(q, safe) + "%4%zz%41"))}
                  for q, safe in QUOTE],
        "urlencode": up.urlencode([("a b", "c&d"), ("é", "x+y/z"), ("k", "")]),
        "netloc": [{"in": n, "want": attrs(n)} for n in NETLOC],
        "qsl": [{"in": q, "keep_blank": k,
                 "want": [list(p) for p in up.parse_qsl(q, keep_blank_values=k)]}
                for q in QSL for k in (False, True)],
    }
    out = pathlib.Path(__file__).with_name("cases.json")
    out.write_text(json.dumps(cases, indent=1, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main()
