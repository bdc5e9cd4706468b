"""Single web pages from a loopback server: RequestsDownloader against
python-requests 2.28 doing the same work (a Session with urllib3's Retry on
both prefixes, GET, raise_for_status, the page record decoded, dumped with
indent 4 and ASCII escapes, written under a cleaned-URL stem).

1. One core: 1,000 pages, ours on the calling thread, requests in the same
   process, both pinned to one core; the server runs in four
   processes sharing one port on the other cores.
2. All cores: 4,000 pages, ours from one caller thread per core (one
   downloader each) in one process, requests from one process per core.
Records are checked equal first (all but the load time and the random
suffix); sides alternate round by round and the paired ratios are printed.

    PYTHONPATH=build/python /usr/bin/python3 bench/html_download.py [rounds]
"""
import asyncio
import datetime
import json
import multiprocessing
import os
import re
import socket
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

requests = require("requests", "2.28")
from requests.adapters import HTTPAdapter  # noqa: E402
from urllib3.util.retry import Retry  # noqa: E402

from vorn_tessary.downloader.html import RequestsDownloader  # noqa: E402

PAGE = ("<html><head><title>Caf\u00e9</title></head><body>" +
        "".join(f"<p>Paragraph {i} \u2013 lorem ipsum dolor sit amet.</p>" for i in range(600)) +
        "</body></html>").encode()


ANSWER = (b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
          str(len(PAGE)).encode() + b"\r\n\r\n" + PAGE)


class Pages(asyncio.Protocol):
    """Answers every GET on a kept-alive connection with PAGE, doing as
    little as it can, so the server is not what either side waits for."""

    def connection_made(self, transport):
        self.transport, self.pending = transport, b""

    def data_received(self, data):
        self.pending += data
        heads = self.pending.count(b"\r\n\r\n")
        if heads:
            self.pending = self.pending[self.pending.rindex(b"\r\n\r\n") + 4:]
            self.transport.write(ANSWER * heads)


def serve(port, port_queue):
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[1:]) or os.sched_getaffinity(0))
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("127.0.0.1", port))
    loop = asyncio.new_event_loop()
    server = loop.run_until_complete(loop.create_server(Pages, sock=sock, backlog=1024))
    port_queue.put(sock.getsockname()[1])
    loop.run_until_complete(server.serve_forever())


def start_servers(count):
    """`count` server processes sharing one port, on the cores but the first."""
    queue = multiprocessing.Queue()
    first = multiprocessing.Process(target=serve, args=(0, queue), daemon=True)
    first.start()
    port = queue.get()
    servers = [first]
    for _ in range(count - 1):
        servers.append(multiprocessing.Process(target=serve, args=(port, queue), daemon=True))
        servers[-1].start()
        queue.get()
    return port, servers


def peer_session():
    session = requests.Session()
    adapter = HTTPAdapter(max_retries=Retry(total=3, status_forcelist=[429, 500, 502, 503, 504],
                                            allowed_methods=["GET", "HEAD"], backoff_factor=1))
    session.mount("http://", adapter)
    session.mount("https://", adapter)
    return session


def peer_download(session, source, output):
    response = session.get(source, timeout=None, proxies=None)
    response.raise_for_status()
    record = {"element_metadata": {"source": source, "source_type": "html",
                                   "loaded_datetime": datetime.datetime.now().strftime("%Y-%m-%d %H:%M:%S")},
              "content": response.content.decode("utf-8", errors="ignore")}
    stem = re.sub(r"_+", "_", re.sub(r'[<>:"/\\|?*]', "_", source))[:119] + "_" + uuid.uuid4().hex[:8]
    os.makedirs(output, exist_ok=True)
    path = os.path.join(output, stem + ".json")
    with open(path, "w", encoding="utf-8") as f:
        json.dump(record, f, indent=4, ensure_ascii=True)
    return [path]


def ours_pages(url, out, count):
    d = RequestsDownloader()
    for i in range(count):
        d.download(f"{url}/p{i}", out)


def peer_pages(url, out, count):
    s = peer_session()
    for i in range(count):
        peer_download(s, f"{url}/p{i}", out)


def _peer_chunk(args):
    peer_pages(*args)


def ours_all_cores(url, out, count, workers):
    threads = [threading.Thread(target=ours_pages, args=(url + f"/t{w}", out, count // workers))
               for w in range(workers)]
    [t.start() for t in threads]
    [t.join() for t in threads]


def comparable(path):
    record = json.load(open(path))
    record["element_metadata"].pop("loaded_datetime")
    return record, re.sub(r"_[0-9a-f]{8}\.json$", "", os.path.basename(path))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    port, servers = start_servers(4)
    url = f"http://127.0.0.1:{port}"
    workers = len(os.sched_getaffinity(0))
    try:
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            ours = RequestsDownloader().download(url + "/page?x=1", a)[0]
            peer = peer_download(peer_session(), url + "/page?x=1", b)[0]
            assert comparable(ours) == comparable(peer), "records differ"

        def fresh(fn, *args):
            def run():
                with tempfile.TemporaryDirectory() as out:
                    fn(url, out, *args)
            return run

        print(f"RequestsDownloader, {len(PAGE) // 1024} KB pages from a loopback server (4 processes on cores 1..n):")
        before = os.sched_getaffinity(0)
        os.sched_setaffinity(0, {0})  # the servers run on the other cores
        cpu = {}

        def cpu_timed(name, fn):
            def run():
                start = time.process_time()
                fn()
                cpu.setdefault(name, []).append(time.process_time() - start)
            return run

        ratios = paired_ratios(cpu_timed("ours", fresh(ours_pages, 1000)), cpu_timed("peer", fresh(peer_pages, 1000)),
                               rounds)
        os.sched_setaffinity(0, before)
        print(report("1,000 pages, one core (taskset 0): ours 1 thread vs requests 1 process, wall", ratios))
        print(report("  the same, CPU seconds of the caller's process",
                     [p / o for o, p in zip(cpu["ours"], cpu["peer"])]))
        pool = multiprocessing.Pool(workers)

        def peer_all():
            with tempfile.TemporaryDirectory() as out:
                pool.map(_peer_chunk, [(url + f"/w{w}", out, 4000 // workers) for w in range(workers)])

        ratios = paired_ratios(fresh(ours_all_cores, 4000, workers), peer_all, rounds)
        pool.terminate()
        print(report(f"4,000 pages, all cores: ours {workers} threads in 1 process vs requests "
                     f"{workers} processes", ratios))
    finally:
        for server in servers:
            server.terminate()


if __name__ == "__main__":
    main()
