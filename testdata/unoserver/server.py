#!/usr/bin/python3
"""A LibreOffice conversion server for the converter's tests: XML-RPC on
loopback (standard library only), answering `info` and `convert` (API "3")
by running Debian's LibreOffice headless with a private profile.

    server.py PORT PROFILE_DIR

`convert(inpath, indata, outpath, convert_to, filtername, filter_options,
update_index, infiltername)` takes the document as bytes (`indata`) or as a
path (`inpath`); it answers the converted bytes, or writes them to `outpath`
when one is given and answers nil.

A document that begins with a line "VT-TEST-MODE: <mode>" asks for a
misbehaving answer instead, for the failure tests:
  fault    an XML-RPC fault
  empty    no converted bytes (an empty answer, or nothing at `outpath`)
  http500  an HTTP 500 status
  slow     a fault, after a 10 s pause
  garbage  an answer that is not XML
  large    2 MiB of converted bytes
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import xmlrpc.client
from socketserver import ThreadingMixIn
from xmlrpc.server import SimpleXMLRPCRequestHandler, SimpleXMLRPCServer

API = "3"
MARKER = b"VT-TEST-MODE: "
CONVERSION_TIMEOUT = 120


class Converter:
    def __init__(self, profile):
        self.profile = os.path.abspath(profile)
        self.lock = threading.Lock()  # one LibreOffice per profile at a time

    def soffice(self, path, convert_to):
        """The bytes of `path` converted to `convert_to` by LibreOffice."""
        with tempfile.TemporaryDirectory(prefix="vt-uno-") as out, self.lock:
            run = subprocess.run(
                ["soffice", f"-env:UserInstallation=file://{self.profile}", "--headless",
                 "--norestore", "--convert-to", convert_to, "--outdir", out, path],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=CONVERSION_TIMEOUT)
            made = os.listdir(out)
            if len(made) != 1:
                raise RuntimeError(f"LibreOffice did not convert the file to {convert_to}: "
                                   + run.stderr.decode(errors="replace").strip())
            with open(os.path.join(out, made[0]), "rb") as f:
                return f.read()

    def info(self):
        return {"unoserver": "vorn-test", "api": API, "import_filters": {}, "export_filters": {}}

    def convert(self, inpath=None, indata=None, outpath=None, convert_to=None, filtername=None,
                filter_options=(), update_index=True, infiltername=None):
        data = indata if indata is not None else _head(inpath)
        mode = _mode(data)
        if mode == "fault":
            raise RuntimeError("the document cannot be loaded")
        if mode == "slow":
            time.sleep(10)
            raise RuntimeError("the conversion took too long")
        if mode == "empty":
            result = b""
        elif mode == "large":
            result = b"\0" * (2 << 20)
        elif indata is not None:
            with tempfile.TemporaryDirectory(prefix="vt-uno-in-") as folder:
                path = os.path.join(folder, "document")
                with open(path, "wb") as f:
                    f.write(indata)
                result = self.soffice(path, convert_to)
        else:
            result = self.soffice(inpath, convert_to)
        if outpath is None:
            return result
        if result:
            with open(outpath, "wb") as f:
                f.write(result)
        return None


def _head(path):
    with open(path, "rb") as f:
        return f.read(64)


def _mode(data):
    if not data.startswith(MARKER):
        return None
    return data[len(MARKER):].split(b"\n", 1)[0].decode().strip()


def _convert_mode(data):
    """The test mode of a `convert` request that the transport must show."""
    try:
        params, method = xmlrpc.client.loads(data, use_builtin_types=True)
    except Exception:
        return None
    if method != "convert":
        return None
    indata = params[1] if len(params) > 1 else None
    return _mode(indata if indata is not None else _head(params[0]))


class Server(ThreadingMixIn, SimpleXMLRPCServer):
    daemon_threads = True

    def _marshaled_dispatch(self, data, dispatch_method=None, path=None):
        mode = _convert_mode(data)
        if mode == "http500":
            raise RuntimeError("an HTTP 500 was asked for")  # the handler answers 500
        if mode == "garbage":
            return b"this is not XML"
        return super()._marshaled_dispatch(data, dispatch_method, path)


class Handler(SimpleXMLRPCRequestHandler):
    rpc_paths = ("/RPC2",)

    def log_message(self, format, *args):
        pass


def main():
    port, profile = int(sys.argv[1]), sys.argv[2]
    converter = Converter(profile)
    # LibreOffice's first start writes the profile: once, before serving.
    with tempfile.TemporaryDirectory(prefix="vt-uno-warm-") as folder:
        path = os.path.join(folder, "warm.txt")
        with open(path, "w") as f:
            f.write("warm\n")
        converter.soffice(path, "odt")
    server = Server(("127.0.0.1", port), requestHandler=Handler, allow_none=True,
                    use_builtin_types=True, logRequests=False)
    server.register_function(converter.info, "info")
    server.register_function(converter.convert, "convert")
    print(f"serving on 127.0.0.1:{port}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if shutil.which("soffice") is None:
        sys.exit("soffice is not installed (scripts/install-deps)")
    main()
