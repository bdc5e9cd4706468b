#!/usr/bin/python3
"""Writes error_names.json: the class name python3-requests 2.28.1 (Debian)
raises for each misbehaving server of crafted_servers.py, when a file is
fetched as a downloader would fetch it (a streamed GET with connect and read
time-outs, the body read by iter_content(65536), raise_for_status), plus the
URLs requests refuses before sending anything. The tests run our transfer on
the same servers and compare.
    /usr/bin/python3 testdata/downloader/make_error_names.py
"""
import json
import os
import sys
import tempfile

import requests

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from crafted_servers import CASES, TIMEOUT, serve, timeout_for  # noqa: E402

BAD_URLS = {"example.com/file.pdf": None, "ftp://example.com/f": None, "http://": None,
            "file:///etc/hostname": None}


def fetch(url, timeout=TIMEOUT):
    try:
        with requests.get(url, stream=True, timeout=(timeout, timeout)) as response:
            response.raise_for_status()
            for _ in response.iter_content(65536):
                pass
    except requests.RequestException as error:
        return type(error).__name__
    return None


def main():
    assert requests.__version__ == "2.28.1", requests.__version__
    names = {}
    with tempfile.TemporaryDirectory() as workdir:
        for name in CASES:
            with serve(name, workdir) as (url, _):
                names[name] = fetch(url, timeout_for(name))
    for url in BAD_URLS:
        names[url] = fetch(url)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "error_names.json")
    with open(out, "w") as f:
        json.dump(names, f, indent=2)
        f.write("\n")
    print(json.dumps(names, indent=2))


if __name__ == "__main__":
    main()
