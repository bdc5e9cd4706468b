"""The converters against the LibreOffice conversion server that
scripts/with-test-servers starts (VT_UNOSERVER_URL, testdata/unoserver/),
with the legacy office fixtures testdata/unoserver/make_fixtures.py writes."""
import base64
import binascii
import hashlib
import http.server
import logging
import os
import pathlib
import random
import shutil
import signal
import socket
import subprocess
import sys
import threading
import xmlrpc.client
import zipfile
from urllib.parse import urlsplit

import pytest

from sanitized_run import bounded_memory_env
from vorn_tessary._native import converter as _native
from vorn_tessary.converter import (BaseConverter, ConversionError, UnoserverConverter,
                                    UnoserverDocToDocxConverter, UnoserverHostLocation)
from vorn_tessary.exceptions import (InvalidConfigError, RequestFailedError, SourceNotFoundError, UnexpectedError,
                                     UnsafePathError)

FIXTURES = os.path.join(os.path.dirname(__file__), "..", "..", "testdata", "unoserver")
URL = os.environ.get("VT_UNOSERVER_URL")
needs_server = pytest.mark.skipif(
    not URL, reason="VT_UNOSERVER_URL is unset: run under scripts/with-test-servers "
    + os.environ.get("VT_SERVER_ERRORS", ""))

NO_OUTPUT = ("The conversion to docx produced no output. Please check the file is valid and try "
             "again, or contact support if it keeps failing.")
REJECTED = ("The file could not be converted to docx. It may be damaged, password-protected, or "
            "unsupported. Please check and try again, or contact support if it keeps failing.")
UNAVAILABLE = ("The conversion service is unavailable. Please try again later, or contact "
               "support if it keeps failing.")


def address():
    parts = urlsplit(URL)
    return parts.hostname, parts.port


def converter(convert_to="docx", host_location="remote"):
    host, port = address()
    return UnoserverConverter(host, port, convert_to, host_location)


def fixture(tmp_path, name, as_name=None):
    path = tmp_path / (as_name or name)
    shutil.copy(os.path.join(FIXTURES, name), path)
    return str(path)


def test_construction():
    c = UnoserverConverter("10.0.0.9", 2003, "xlsx")
    assert isinstance(c, BaseConverter)
    assert (c.host, c.port, c.convert_to, c.host_location) == (
        "10.0.0.9", 2003, "xlsx", UnoserverHostLocation.REMOTE)
    assert UnoserverConverter("h", 1, "pdf", "local").host_location is UnoserverHostLocation.LOCAL
    # "auto" sends paths to a loopback host only.
    assert [UnoserverConverter(h, 1, "pdf", "auto")._uno_client.sends_paths
            for h in ("localhost", "127.0.0.1", "10.0.0.9")] == [True, True, False]
    legacy = UnoserverDocToDocxConverter("h", 1, UnoserverHostLocation.LOCAL)
    assert (legacy.convert_to, legacy.host_location) == ("docx", UnoserverHostLocation.LOCAL)
    for bad in ("LOCAL", "remote ", "shared"):
        with pytest.raises(UnexpectedError) as info:
            UnoserverConverter("h", 1, "pdf", bad)
        assert info.value.debug_info["component"] == "UnoserverConverter"


@pytest.mark.parametrize("target", ["../docx", "a/b", "x\\y", "x\0y", ".."])
def test_a_target_that_would_leave_the_output_folder_is_refused(target):
    with pytest.raises(UnsafePathError) as info:
        UnoserverConverter("h", 1, target)
    assert info.value.debug_info["component"] == "UnoserverConverter"


def test_a_missing_source_or_a_directory_is_not_found(tmp_path, caplog):
    c = UnoserverConverter("127.0.0.1", 1, "docx")
    for source in (tmp_path / "missing.doc", tmp_path):
        with caplog.at_level(logging.DEBUG), pytest.raises(SourceNotFoundError) as info:
            c.convert(str(source), str(tmp_path / "out"))
        assert str(info.value) == ("The source file was not found. Please try again, or contact "
                                   "support if it keeps failing.")
        assert info.value.debug_info["component"] == "UnoserverConverter"
    assert not (tmp_path / "out").exists() and not caplog.records


def test_an_output_that_is_a_file_fails_before_the_server_is_asked(tmp_path):
    source = fixture(tmp_path, "report.doc")
    (tmp_path / "out").write_text("a file")
    with pytest.raises(ConversionError) as info:
        UnoserverConverter("127.0.0.1", 1, "docx").convert(source, str(tmp_path / "out"))
    assert str(info.value).startswith("The output directory could not be created.")
    assert isinstance(info.value.__cause__, OSError)


def test_a_refused_port_is_an_unavailable_service(tmp_path, caplog):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]  # closed again: nothing listens there
    source = fixture(tmp_path, "report.doc")
    with caplog.at_level(logging.WARNING), pytest.raises(RequestFailedError) as info:
        UnoserverDocToDocxConverter("127.0.0.1", port).convert(source, str(tmp_path / "out"))
    assert str(info.value) == UNAVAILABLE
    assert isinstance(info.value.__cause__, ConnectionError)
    assert info.value.debug_info["component"] == "UnoserverDocToDocxConverter"
    assert "The conversion service is unavailable: " in caplog.text
    assert os.listdir(tmp_path / "out") == []


def docx_text(path):
    with zipfile.ZipFile(path) as z:
        return z.read("word/document.xml").decode()


@needs_server
@pytest.mark.parametrize("name, host_location, want", [
    ("report.final.doc", "remote", "report.final.docx"),
    ("notes", "local", "notes.docx"),
    (".profile", "auto", ".profile.docx"),
])
def test_converts_and_names_the_result(tmp_path, name, host_location, want, caplog, monkeypatch):
    source = fixture(tmp_path, "report.doc", name)
    monkeypatch.chdir(tmp_path)
    os.makedirs("out/sub")
    with open(os.path.join("out/sub", want), "wb") as f:
        f.write(b"earlier")  # replaced
    with caplog.at_level(logging.INFO):
        result = converter(host_location=host_location).convert(source, "out/sub", unused=1)
    assert result == os.path.join("out/sub", want)  # relative stays relative
    assert "Quarterly report" in docx_text(result)
    assert os.listdir(tmp_path / "out" / "sub") == [want]
    assert f"Converting {source} to {result} via unoserver" in caplog.text


@needs_server
@pytest.mark.parametrize("name, convert_to, member", [
    ("table.xls", "xlsx", "xl/workbook.xml"),
    ("slides.ppt", "pptx", "ppt/presentation.xml"),
])
def test_spreadsheets_and_presentations(tmp_path, name, convert_to, member):
    # Paths given as path objects.
    result = converter(convert_to).convert(pathlib.Path(fixture(tmp_path, name)), tmp_path / "out")
    assert result == str(tmp_path / "out" / f"{os.path.splitext(name)[0]}.{convert_to}")
    with zipfile.ZipFile(result) as z:
        assert member in z.namelist()


@needs_server
def test_a_target_with_a_leading_dot_is_used_unchanged(tmp_path):
    result = converter(".docx").convert(fixture(tmp_path, "report.doc"), str(tmp_path))
    assert result == str(tmp_path / "report..docx")


def misbehaving(tmp_path, mode):
    """A source that asks the test server for a misbehaving answer."""
    path = tmp_path / "report.doc"
    path.write_bytes(b"VT-TEST-MODE: " + mode.encode() + b"\n")
    return str(path)


@needs_server
@pytest.mark.parametrize("mode, host_location, error, message, cause", [
    ("fault", "remote", ConversionError, REJECTED, xmlrpc.client.Fault),
    ("fault", "local", ConversionError, REJECTED, xmlrpc.client.Fault),
    ("empty", "remote", ConversionError, NO_OUTPUT, None),
    ("empty", "local", ConversionError, NO_OUTPUT, None),
    ("http500", "remote", RequestFailedError, UNAVAILABLE, xmlrpc.client.ProtocolError),
    ("garbage", "remote", ConversionError, ConversionError.default_message,
     xmlrpc.client.ResponseError),
])
def test_a_failed_conversion_leaves_the_earlier_file_alone(tmp_path, mode, host_location, error,
                                                           message, cause):
    out = tmp_path / "out"
    out.mkdir()
    (out / "report.docx").write_bytes(b"earlier")
    with pytest.raises(error) as info:
        converter(host_location=host_location).convert(misbehaving(tmp_path, mode), str(out))
    assert str(info.value) == message
    assert info.value.debug_info["component"] == "UnoserverConverter"
    if cause is None:
        assert info.value.__cause__ is None
    else:
        assert isinstance(info.value.__cause__, cause)
    assert os.listdir(out) == ["report.docx"]  # no .tmp. file left
    assert (out / "report.docx").read_bytes() == b"earlier"


@needs_server
def test_answers_past_the_time_or_size_bound_fail(tmp_path):
    host, port = address()
    out = tmp_path / "out"
    out.mkdir()
    c = converter()
    c._uno_client = _native.UnoClient(server=host, port=str(port), host_location="remote",
                                      timeout=0.5)
    with pytest.raises(RequestFailedError) as info:
        c.convert(misbehaving(tmp_path, "slow"), str(out))
    assert isinstance(info.value.__cause__, TimeoutError)
    c._uno_client = _native.UnoClient(server=host, port=str(port), host_location="remote",
                                      max_answer_bytes=1 << 20)
    with pytest.raises(ConversionError) as info:
        c.convert(misbehaving(tmp_path, "large"), str(out))
    assert isinstance(info.value.__cause__, xmlrpc.client.ResponseError)
    assert os.listdir(out) == []


# A file of a few hundred MB through a remote conversion: the request is
# made and the answer decoded as they travel, so the converting process
# never holds the file or its base64. The server is a loopback fake of ours
# that streams too: LibreOffice cannot convert such a file in test time, and
# the point here is the transport.
BIG_FILE_BYTES = 256 << 20
BLOCK = 1 << 20


def big_file_blocks(size):
    """The big file's bytes, a MiB at a time: one random block, stamped with
    its number."""
    block = random.Random(7).randbytes(BLOCK)
    for number, start in enumerate(range(0, size, BLOCK)):
        yield (number.to_bytes(8, "big") + block[8:])[:size - start]


class StreamingUnoHandler(http.server.BaseHTTPRequestHandler):
    """Answers `info`, and `convert` with a file of the length it was sent
    (the same bytes, made again rather than kept), hashing what it reads."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        left = int(self.headers["Content-Length"])

        def read():
            nonlocal left
            data = self.rfile.read(min(left, BLOCK))
            left -= len(data)
            return data

        data = b""
        while b"<base64>" not in data and left:
            data += read()
        if b"<base64>" not in data:
            answer = xmlrpc.client.dumps(({"api": "3"},), methodresponse=True).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)
            return
        data = data.split(b"<base64>", 1)[1]
        digest, size, carry = hashlib.sha256(), 0, b""
        while True:
            cut = data.find(b"<")
            part = carry + (data if cut < 0 else data[:cut])
            usable = len(part) // 4 * 4
            raw = binascii.a2b_base64(part[:usable])
            carry = part[usable:]
            digest.update(raw)
            size += len(raw)
            if cut >= 0 or not left:
                break
            data = read()
        while left:
            read()
        self.server.received = (size, digest.hexdigest())
        prefix = b"<?xml version='1.0'?>\n<methodResponse><params><param><value><base64>"
        suffix = b"</base64></value></param></params></methodResponse>\n"
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(prefix) + (size + 2) // 3 * 4 + len(suffix)))
        self.end_headers()
        self.wfile.write(prefix)
        carry = b""
        for block in big_file_blocks(size):
            part = carry + block
            usable = len(part) // 3 * 3
            self.wfile.write(base64.b64encode(part[:usable]))
            carry = part[usable:]
        self.wfile.write(base64.b64encode(carry) + suffix)


PEAK_RSS_CHILD = """
import sys
from vorn_tessary.converter import UnoserverConverter

def peak_rss():
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmHWM:"))

host, port, source, out = sys.argv[1:]
converter = UnoserverConverter(host, int(port), "docx")
before = peak_rss()
result = converter.convert(source, out)
print(before, peak_rss(), result)
"""


def test_a_large_file_streams_both_ways_in_bounded_memory(tmp_path):
    free = shutil.disk_usage(tmp_path).free
    if free < 3 * BIG_FILE_BYTES:
        pytest.skip(f"the large-file conversion needs {3 * BIG_FILE_BYTES >> 20} MiB free in "
                    f"{tmp_path}, which has {free >> 20} MiB")
    source = tmp_path / "big.doc"
    digest = hashlib.sha256()
    with open(source, "wb") as f:
        for block in big_file_blocks(BIG_FILE_BYTES):
            digest.update(block)
            f.write(block)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StreamingUnoHandler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        run = subprocess.run(
            [sys.executable, "-c", PEAK_RSS_CHILD, "127.0.0.1", str(server.server_address[1]),
             str(source), str(tmp_path / "out")],
            capture_output=True, text=True, timeout=600, env=bounded_memory_env())
    finally:
        server.shutdown()
        server.server_close()
    assert run.returncode == 0, run.stderr
    before, after, result = run.stdout.split()
    assert server.received == (BIG_FILE_BYTES, digest.hexdigest())
    assert result == str(tmp_path / "out" / "big.docx")
    assert os.path.getsize(result) == BIG_FILE_BYTES
    with open(result, "rb") as f:
        assert hashlib.file_digest(f, "sha256").hexdigest() == digest.hexdigest()
    assert os.listdir(tmp_path / "out") == ["big.docx"]
    # Holding the file, or its base64, would add hundreds of MB.
    assert int(after) - int(before) < 64 << 20, (before, after)


class SilentServer:
    """Accepts connections and never answers; `reached` is set once a
    request has arrived."""

    def __init__(self):
        self.sock = socket.create_server(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.reached = threading.Event()
        self.held = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)
            conn.recv(1)
            self.reached.set()

    def close(self):
        self.sock.close()
        for conn in self.held:
            conn.close()


def test_a_silent_server_ends_in_the_time_out_or_at_ctrl_c(tmp_path):
    source = tmp_path / "report.doc"
    source.write_bytes(b"doc")
    out = tmp_path / "out"
    server, held = SilentServer(), SilentServer()
    try:
        assert UnoserverConverter("127.0.0.1", server.port, "docx").timeout == 600
        with pytest.raises(RequestFailedError) as info:
            UnoserverConverter("127.0.0.1", server.port, "docx", timeout=0.3).convert(str(source), str(out))
        assert str(info.value) == UNAVAILABLE and isinstance(info.value.__cause__, TimeoutError)

        # A server of its own: the timed-out call's request, seen late, must
        # not bring the Ctrl-C before this call waits.
        def ctrl_c_once_waiting():
            held.reached.wait()
            os.kill(os.getpid(), signal.SIGINT)

        with pytest.raises(KeyboardInterrupt):
            threading.Thread(target=ctrl_c_once_waiting, daemon=True).start()
            UnoserverDocToDocxConverter("127.0.0.1", held.port).convert(str(source), str(out))
    finally:
        server.close()
        held.close()
    assert os.listdir(out) == []
    for bad in (0, -1, "60", None):
        with pytest.raises(InvalidConfigError):
            UnoserverConverter("h", 1, "docx", timeout=bad)
