"""Downloads from a loopback server: ours against python-requests.

1. One 1 GB file: DirectFileURLDownloader against requests' streamed
   iter_content(65536) into a file, each side in a fresh process pinned to
   one core (taskset), the server in another process on other cores: MB/s,
   CPU seconds and peak RSS of each side.
2. 100 files of 10 MB: ours from 100 caller threads (one downloader each)
   against requests with one process per core.
3. A 100 MB KelvoCrawl answer: KelvoCrawlDownloader against requests'
   r.json() plus json.dump(indent=2).
Files are checked equal first; sides alternate round by round.

    PYTHONPATH=build/python /usr/bin/python3 bench/download.py [rounds]
"""
import filecmp
import http.server
import json
import multiprocessing
import os
import statistics
import subprocess
import sys
import tempfile
import textwrap
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from peers import require  # noqa: E402

requests = require("requests", "2.28")

GB = 1 << 30


class Files(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        path = os.path.join(self.server.root, os.path.basename(self.path.split("?")[0]))
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Length", str(size))
        self.send_header("Content-Type", "application/json" if path.endswith(".json") else "application/pdf")
        self.end_headers()
        with open(path, "rb") as f:
            offset = 0
            while offset < size:
                offset += os.sendfile(self.connection.fileno(), f.fileno(), offset, size - offset)

    def log_message(self, *args):
        pass


class FileServer(http.server.ThreadingHTTPServer):
    # 100 callers connect at once. With the default backlog of 5 the kernel
    # drops most of their connection requests, and each dropped one waits a
    # second before it asks again: that second, not either client, set the
    # all-cores figure.
    request_queue_size = 1024


def serve(root, port_queue):
    os.sched_setaffinity(0, set(sorted(os.sched_getaffinity(0))[1:]) or os.sched_getaffinity(0))
    httpd = FileServer(("127.0.0.1", 0), Files)
    httpd.root = root
    port_queue.put(httpd.server_port)
    httpd.serve_forever()


SIDE = textwrap.dedent("""
    import json, os, resource, sys, threading, time
    kind, url, out, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    start = time.perf_counter()
    if kind == "ours-file":
        from vorn_tessary.downloader import DirectFileURLDownloader
        def one(i):
            DirectFileURLDownloader().download(url.replace("NAME", str(i % 100)), os.path.join(out, str(i)))
        threads = [threading.Thread(target=one, args=(i,)) for i in range(count)]
        [t.start() for t in threads]; [t.join() for t in threads]
    elif kind == "peer-file":
        sys.path.extend(sys.argv[5:])
        import requests, multiprocessing
        def one(i):
            os.makedirs(os.path.join(out, str(i)), exist_ok=True)
            with requests.Session() as s, s.get(url.replace("NAME", str(i % 100)), stream=True) as r:
                r.raise_for_status()
                with open(os.path.join(out, str(i), "f.pdf"), "wb") as f:
                    for chunk in r.iter_content(65536):
                        f.write(chunk)
        if count == 1:
            one(0)
        else:
            with multiprocessing.Pool(len(os.sched_getaffinity(0))) as pool:
                pool.map(one, range(count))
    elif kind == "ours-json":
        from vorn_tessary.downloader import KelvoCrawlDownloader
        KelvoCrawlDownloader(url).download("a.b", out, start_date="x", end_date="y")
    elif kind == "peer-json":
        sys.path.extend(sys.argv[5:])
        import requests
        r = requests.get(url, params={"start_date": "x", "end_date": "y", "domains": "a.b"})
        r.raise_for_status()
        with open(os.path.join(out, "peer.json"), "w") as f:
            json.dump(r.json(), f, indent=2)
    wall = time.perf_counter() - start
    me, kids = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    print(json.dumps({"wall": wall, "cpu": me.ru_utime + me.ru_stime + kids.ru_utime + kids.ru_stime,
                      "rss_mb": max(me.ru_maxrss, kids.ru_maxrss) / 1024}))
""")


def run_side(kind, url, out, count=1, pin=None):
    cmd = ([ "taskset", "-c", str(pin)] if pin is not None else []) + [
        sys.executable, "-c", SIDE, kind, url, out, str(count)] + [p for p in sys.path if "site-packages" in p]
    done = subprocess.run(cmd, capture_output=True, text=True, check=False)
    if done.returncode:
        sys.exit(f"{kind} failed: {done.stderr[-2000:]}")
    return json.loads(done.stdout)


def files_under(folder):
    return sorted(os.path.join(d, n) for d, _, names in os.walk(folder) for n in names)


def paired(name, ours, peer, rounds, size_mb, threads_note):
    ratios, cpu, rss = [], [], []
    for r in range(rounds):
        first, second = (ours, peer) if r % 2 == 0 else (peer, ours)
        a, b = first(), second()
        o, p = (a, b) if r % 2 == 0 else (b, a)
        ratios.append(p["wall"] / o["wall"])
        cpu.append(p["cpu"] / o["cpu"])
        rss.append((o["rss_mb"], p["rss_mb"]))
        print(f"    round {r}: ours {size_mb / o['wall']:.0f} MB/s, {o['cpu']:.2f} s CPU, {o['rss_mb']:.0f} MB RSS; "
              f"peer {size_mb / p['wall']:.0f} MB/s, {p['cpu']:.2f} s CPU, {p['rss_mb']:.0f} MB RSS")
    print(f"  {name} ({threads_note}): speed x{min(ratios):.2f} min, x{statistics.median(ratios):.2f} median, "
          f"x{max(ratios):.2f} max; peer CPU / ours x{statistics.median(cpu):.2f} median "
          f"(load average {os.getloadavg()[0]:.1f})")


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    root = tempfile.mkdtemp(prefix="vt-bench-download-")
    with open(os.path.join(root, "big.pdf"), "wb") as f:
        block = os.urandom(1 << 20)
        for _ in range(1024):
            f.write(block)
    for i in range(100):
        with open(os.path.join(root, f"{i}.pdf"), "wb") as f:
            f.write(os.urandom(10 << 20))
    records = [{"url": f"https://a.b/{i}", "title": "Ünïcode title %d" % i, "text": "lorem ipsum " * 40,
                "score": i / 7, "tags": ["x", "y"]} for i in range(170000)]
    with open(os.path.join(root, "data.json"), "w") as f:
        json.dump({"data": records, "metadata": {"page": 0}}, f)
    queue = multiprocessing.Queue()
    server = multiprocessing.Process(target=serve, args=(root, queue), daemon=True)
    server.start()
    base = f"http://127.0.0.1:{queue.get()}"
    try:
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            run_side("ours-file", base + "/big.pdf", a, pin=0)
            run_side("peer-file", base + "/big.pdf", b, pin=0)
            assert filecmp.cmp(files_under(a)[0], files_under(b)[0], shallow=False)
            assert filecmp.cmp(files_under(a)[0], os.path.join(root, "big.pdf"), shallow=False)
            run_side("ours-json", base + "/data.json", a)
            run_side("peer-json", base + "/data.json", b)
            ours_json = [p for p in files_under(a) if "kelvo_crawl_" in p][0]
            assert filecmp.cmp(ours_json, os.path.join(b, "peer.json"), shallow=False)

        def side(kind, url, count=1, pin=None):
            def run():
                with tempfile.TemporaryDirectory() as out:
                    return run_side(kind, url, out, count, pin)
            return run

        print("1 GB from a loopback server (server in its own process on cores 1..n):")
        paired("1 thread vs 1 process, one core (taskset -c 0)", side("ours-file", base + "/big.pdf", pin=0),
               side("peer-file", base + "/big.pdf", pin=0), rounds, 1024, "ours: 1 thread; requests: 1 process")
        print("100 files of 10 MB:")
        paired("all cores", side("ours-file", base + "/NAME.pdf", 100), side("peer-file", base + "/NAME.pdf", 100),
               rounds, 1000, f"ours: 100 caller threads in 1 process; requests: {len(os.sched_getaffinity(0))} processes")
        size = os.path.getsize(os.path.join(root, "data.json")) / (1 << 20)
        print(f"A {size:.0f} MB KelvoCrawl answer:")
        paired("1 thread vs 1 process", side("ours-json", base + "/data.json"), side("peer-json", base + "/data.json"),
               rounds, size, "ours: 1 thread; requests + json: 1 process")
    finally:
        server.terminate()
        for name in os.listdir(root):
            os.remove(os.path.join(root, name))
        os.rmdir(root)


if __name__ == "__main__":
    main()
