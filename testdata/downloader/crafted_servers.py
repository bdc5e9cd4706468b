"""Loopback servers that misbehave in one way each, shared by the error-name
goldens (make_error_names.py, run against python3-requests) and the tests
that run our transfer against the same servers.

    with serve("stall before headers", workdir) as (url, ca_file):
        ...

`url` is where to send a GET; `ca_file` the PEM certificate that signs the
TLS server's key (made by openssl at run time), or None.
"""
import contextlib
import os
import socket
import ssl
import subprocess
import threading
import time

# Seconds a client waits for silence to end; the stalling servers wait longer.
TIMEOUT = 0.5
# What a client waits where no server stalls: a loaded machine may take
# longer than TIMEOUT for a TLS handshake, and a stall is not what is tested.
PATIENCE = 60.0
STALLS = {"stall before headers", "stall in body"}


def timeout_for(case):
    return TIMEOUT if case in STALLS else PATIENCE


def _answer(conn, head, body=b""):
    conn.sendall(head.encode("latin-1") + b"Connection: close\r\n\r\n" + body)


def _read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def _stall_before_headers(conn, port):
    time.sleep(TIMEOUT * 6)


def _stall_in_body(conn, port):
    _answer(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", b"x" * 10)
    time.sleep(TIMEOUT * 6)


def _cut_short(conn, port):
    _answer(conn, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n", b"x" * 10)


def _megabyte_header(conn, port):
    _answer(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nX-Big: " + "a" * (1 << 20) + "\r\n", b"ok")


def _many_headers(conn, port):
    lines = "".join(f"X-H{i}: {'v' * 100}\r\n" for i in range(20000))
    _answer(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n" + lines, b"ok")


def _redirect_loop(conn, port):
    _answer(conn, f"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:{port}/again\r\nContent-Length: 0\r\n")


def _not_found(conn, port):
    _answer(conn, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n")


def _garbage(conn, port):
    conn.sendall(b"this is no HTTP answer\r\n\r\n")


def _ok(conn, port):
    _answer(conn, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n", b"ok")


# name -> (how the server answers a request, whether it speaks TLS)
CASES = {
    "refused port": (None, False),
    "tls unknown issuer": (_ok, True),
    "stall before headers": (_stall_before_headers, False),
    "stall in body": (_stall_in_body, False),
    "body cut short": (_cut_short, False),
    "megabyte header": (_megabyte_header, False),
    "twenty thousand headers": (_many_headers, False),
    "redirect loop": (_redirect_loop, False),
    "not found": (_not_found, False),
    "no http answer": (_garbage, False),
}


def make_certificate(workdir):
    """A self-signed certificate for 127.0.0.1 and its key; answers (cert, key)."""
    cert, key = os.path.join(workdir, "cert.pem"), os.path.join(workdir, "key.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert],
                       check=True, capture_output=True)
    return cert, key


@contextlib.contextmanager
def serve(name, workdir):
    handler, tls = CASES[name]
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    if handler is None:
        listener.close()
        yield f"http://127.0.0.1:{port}/f", None
        return
    listener.listen(16)
    listener.settimeout(0.2)
    context, cert = None, None
    if tls:
        cert, key = make_certificate(workdir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    stop = threading.Event()

    def one(conn):
        with contextlib.suppress(OSError, ssl.SSLError):
            if context:
                conn = context.wrap_socket(conn, server_side=True)
            _read_request(conn)
            handler(conn, port)
            conn.shutdown(socket.SHUT_RDWR)
        conn.close()

    def loop():
        while not stop.is_set():
            try:
                conn, _ = listener.accept()
            except OSError:
                continue
            threading.Thread(target=one, args=(conn,), daemon=True).start()

    thread = threading.Thread(target=loop, daemon=True)
    thread.start()
    try:
        yield f"{'https' if tls else 'http'}://127.0.0.1:{port}/f", cert
    finally:
        stop.set()
        thread.join()
        listener.close()
