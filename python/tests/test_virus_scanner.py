"""The ClamAV scanner against the daemon scripts/with-test-servers starts
(VT_CLAMD_ADDRESS), and its verdicts on the answers a client can give."""
import logging
import os
import socket
import threading

import pytest

from vorn_tessary.exceptions import VirusScanFailedError
from vorn_tessary.virus_scanner import clamav_virus_scanner
from vorn_tessary.virus_scanner import (BaseVirusScanner, ClamAVMode, ClamAVVirusScanner,
                                        MaliciousSourceError)

# Assembled here, as scripts/with-test-servers does, so no file holds it whole.
EICAR = ("X5O!P%@AP[4\\PZX54(P^)7CC)7}$" + "EICAR-STANDARD-ANTIVIRUS-" + "TEST-FILE!$H+H*").encode()
ADDRESS = os.environ.get("VT_CLAMD_ADDRESS")
needs_clamd = pytest.mark.skipif(
    not ADDRESS, reason="VT_CLAMD_ADDRESS is unset: run under scripts/with-test-servers "
    + os.environ.get("VT_SERVER_ERRORS", ""))


def scanner(**kwargs):
    host, port = ADDRESS.rsplit(":", 1)
    return ClamAVVirusScanner(host, int(port), timeout=30, **kwargs)


def test_construction():
    s = ClamAVVirusScanner("127.0.0.1", 1)
    assert isinstance(s, BaseVirusScanner)
    assert (s.clamd_client.timeout, s.scan_mode) == (None, ClamAVMode.INSTREAM)
    assert ClamAVVirusScanner("127.0.0.1", 1, scan_mode="scan").scan_mode is ClamAVMode.SCAN
    for bad in ("SCAN", "INSTREAM", "stream"):
        with pytest.raises(ValueError):
            ClamAVVirusScanner("127.0.0.1", 1, scan_mode=bad)


@needs_clamd
@pytest.mark.parametrize("mode", ["instream", "scan"])
def test_daemon_verdicts(mode, tmp_path, caplog):
    clean, infected = tmp_path / "clean.txt", tmp_path / "eicar.com"
    clean.write_bytes(b"nothing to see here\n")
    infected.write_bytes(EICAR)
    s = scanner(scan_mode=mode)
    with caplog.at_level(logging.DEBUG):
        assert s.scan(str(clean), ignored="option") is None
    assert not [r for r in caplog.records if r.levelno >= logging.WARNING]
    with pytest.raises(MaliciousSourceError) as info:
        s.scan(str(infected))
    assert info.value.message == str(info.value) == (
        "Malicious source detected: Vorn.Test.EICAR.UNOFFICIAL")
    with pytest.raises(VirusScanFailedError):
        s.scan(str(tmp_path / "missing.pdf"))


@needs_clamd
def test_stream_past_the_daemons_limit_fails(tmp_path, caplog):
    big = tmp_path / "big.bin"
    big.write_bytes(b"\0" * (2 * 1024 * 1024))
    with pytest.raises(VirusScanFailedError) as info:
        scanner().scan(str(big))
    assert info.value.__cause__ is not None
    assert "Failed to scan" in caplog.text or "returned ERROR" in caplog.text


def silent_server():
    """Accepts connections and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()
    held = []
    threading.Thread(target=lambda: held.append(listener.accept()), daemon=True).start()
    return listener, held


def test_unreachable_and_silent_daemons_fail(tmp_path, caplog):
    source = tmp_path / "a.txt"
    source.write_bytes(b"a")
    refused = socket.socket()
    refused.bind(("127.0.0.1", 0))
    port = refused.getsockname()[1]
    refused.close()
    silent, _held = silent_server()
    try:
        for host, p in (("127.0.0.1", port), silent.getsockname()):
            with pytest.raises(VirusScanFailedError) as info:
                ClamAVVirusScanner(host, p, timeout=1).scan(str(source))
            assert isinstance(info.value.__cause__, OSError)  # refused, or TimeoutError
    finally:
        silent.close()
    assert caplog.text.count("Failed to scan") == 2


def test_a_silent_daemon_without_a_time_out_meets_the_default_bound(tmp_path):
    source = tmp_path / "a.txt"
    source.write_bytes(b"a")
    assert clamav_virus_scanner.default_timeout() == 300
    silent, _held = silent_server()
    clamav_virus_scanner.set_default_timeout(0.5)
    try:
        with pytest.raises(VirusScanFailedError) as info:
            ClamAVVirusScanner(*silent.getsockname()).scan(str(source))
        assert isinstance(info.value.__cause__, TimeoutError)
    finally:
        clamav_virus_scanner.set_default_timeout(300)
        silent.close()
    for bad in (0, -1, float("nan")):
        with pytest.raises(ValueError):
            clamav_virus_scanner.set_default_timeout(bad)


class Answering:
    """A client that gives a fixed scan result."""

    def __init__(self, result):
        self.result = result

    def instream(self, buff):
        return self.result


@pytest.mark.parametrize("result, outcome", [
    ({"stream": ("OK", None)}, None),
    ({"stream": ("OK", None), "other": ("FOUND", "Sig")}, MaliciousSourceError),
    ({"stream": ("OK", None), "other": ("OK", None)}, VirusScanFailedError),
    ({"stream": ("found", "Sig")}, None),
    ({"stream": ("FOUND", "Sig")}, MaliciousSourceError),
    ({"stream": ("ERROR", "Can't allocate memory")}, VirusScanFailedError),
    ({}, VirusScanFailedError),
    (None, VirusScanFailedError),
    ({"stream": ("OK",)}, VirusScanFailedError),
])
def test_verdict_of_each_answer(result, outcome, tmp_path):
    source = tmp_path / "a.txt"
    source.write_bytes(b"a")
    s = ClamAVVirusScanner("127.0.0.1", 1)
    s.clamd_client = Answering(result)
    if outcome is None:
        s.scan(str(source))
    else:
        with pytest.raises(outcome):
            s.scan(str(source))


def replying_daemon(reply):
    """Takes one INSTREAM scan and answers `reply`: replies a real daemon never sends."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen()

    def serve():
        conn, _ = listener.accept()
        with conn:
            data = b""
            while not data.endswith(b"\0\0\0\0"):
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            conn.sendall(reply)

    threading.Thread(target=serve, daemon=True).start()
    return listener


@pytest.mark.parametrize("reply, outcome", [
    (b"stream: OK\0", None),
    (b"stream: OK\nstream: Eicar-Signature FOUND\0", MaliciousSourceError),
    (b"stream: Eicar-Signature FOUND\nstream: OK\0", MaliciousSourceError),
    (b"stream: Eicar FOUND OK\0", MaliciousSourceError),
    (b"stream: OK\nstream: OK\0", VirusScanFailedError),
    (b"stream: OK\nother: OK\0", VirusScanFailedError),
    (b"stream: looks fine OK\0", VirusScanFailedError),
])
def test_a_reply_that_is_not_one_clean_verdict_never_passes(reply, outcome, tmp_path):
    source = tmp_path / "a.txt"
    source.write_bytes(b"a")
    listener = replying_daemon(reply)
    try:
        s = ClamAVVirusScanner(*listener.getsockname(), timeout=30)
        if outcome is None:
            assert s.scan(str(source)) is None
        else:
            with pytest.raises(outcome):
                s.scan(str(source))
    finally:
        listener.close()
