"""Headless pages: our DevTools client against Playwright for Python.

Both drive the same Debian chromium-headless-shell over a loopback site of
200 pages that build their content with scripts: each side loads every page
to "load" and reads the serialised document, then prints 50 of them to PDF
(Letter, no margins). The rendered documents must be equal, and the PDFs
hold the same pages and text, before anything is timed.

  - one browser: one caller thread; ours talks to the browser over its pipe,
    Playwright through its Node.js driver process. Paired rounds, the side
    that runs first alternating, pinned to one core and on all cores.
  - all cores: four browsers; ours from four caller threads of this
    process, Playwright from four processes (its sync API is one thread's).

Peak memory is the sum of the resident sets of all processes below this one
(browsers, their helpers and the driver; not the site's server) while a
side runs.

    PYTHONPATH=build/python /usr/bin/python3 bench/browser.py [--rounds 5]
"""
import argparse
import concurrent.futures
import contextlib
import multiprocessing
import os
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

# The browser program itself: /usr/bin/chromium-headless-shell is a shell
# script that stays as its parent.
CHROMIUM = "/usr/lib/chromium/chromium-headless-shell"
PAGES = 200
PRINTS = 50

PAGE = """<!DOCTYPE html><html><head><title>page {n}</title>
<style>li:nth-child(odd) {{ color: #345; }}</style></head><body>
<h1>Page {n}</h1><ul id="list"></ul>
<script>
const list = document.getElementById('list');
for (let i = 0; i < 60; i++) {{
  const li = document.createElement('li');
  li.textContent = 'Item ' + i + ' of page {n}: ' + 'lorem ipsum dolor sit amet '.repeat(1 + i % 4);
  list.appendChild(li);
}}
document.body.insertAdjacentHTML('beforeend', '<p id="done">built by script {n}</p>');
</script></body></html>
"""


def serve(folder):
    """A threaded static server for `folder` on 127.0.0.1, in a child process."""
    proc = subprocess.Popen([sys.executable, "-c", f"""
import functools, http.server
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory={folder!r})
http.server.SimpleHTTPRequestHandler.log_message = lambda *a: None
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(s.server_port, flush=True)
s.serve_forever()
"""], stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    return proc, [f"http://127.0.0.1:{port}/p{n}.html" for n in range(PAGES)]


def run_pages(page, urls, prints, print_pdf):
    """Loads every URL and reads its document, then prints the first `prints`."""
    docs = []
    for url in urls:
        page.goto(url, wait_until="load", timeout=30000)
        docs.append(page.content())
    pdfs = []
    for url in urls[:prints]:
        page.goto(url, wait_until="load", timeout=30000)
        pdfs.append(print_pdf(page))
    page.close()
    return docs, pdfs


def ours_job(urls, prints):
    from vorn_tessary._native import browser as native
    b = native.Browser.launch(executable=CHROMIUM)
    try:
        return run_pages(b.new_context().new_page(), urls, prints, lambda page: page.pdf())
    finally:
        b.close()


def peer_job(urls, prints):
    sync_api = require("playwright.sync_api")
    margins = {"top": "0", "bottom": "0", "left": "0", "right": "0"}
    with sync_api.sync_playwright() as p:
        b = p.chromium.launch(executable_path=CHROMIUM, headless=True)
        try:
            return run_pages(b.new_context().new_page(), urls, prints,
                             lambda page: page.pdf(format="Letter", margin=margins))
        finally:
            b.close()


def _peer_process(args):
    docs, pdfs = peer_job(*args)
    return len(docs), len(pdfs)


SERVER_PID = -1


def tree_rss_and_count():
    """Resident bytes and number of the processes below this one (the site's
    server and its children left out)."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(name))
        except (OSError, IndexError):
            continue
    total, count, todo = 0, 0, [os.getpid()]
    while todo:
        for c in children.get(todo.pop(), []):
            if c == SERVER_PID:
                continue
            try:
                with open(f"/proc/{c}/statm") as f:
                    total += int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
                count += 1
            except OSError:
                pass
            todo.append(c)
    return total, count


def peak_of(fn):
    """fn's answer, the peak memory of the processes below this one while it
    ran, and the most such processes seen at once."""
    peak, most, done = [0], [0], threading.Event()

    def sample():
        while not done.is_set():
            rss, n = tree_rss_and_count()
            peak[0], most[0] = max(peak[0], rss), max(most[0], n)
            done.wait(0.05)

    t = threading.Thread(target=sample)
    t.start()
    try:
        answer = fn()
    finally:
        done.set()
        t.join()
    return answer, peak[0], most[0]


def timer(times):
    """A runner that adds each run's seconds to times[side]."""
    def timed(side, fn):
        start = time.perf_counter()
        fn()
        times[side].append(time.perf_counter() - start)
    return timed


def pdf_pages(data):
    fitz = require("fitz")
    with fitz.open(stream=data, filetype="pdf") as doc:
        return [(round(p.rect.width), round(p.rect.height), p.get_text()) for p in doc]


def main():
    global SERVER_PID
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    require("playwright")
    folder = tempfile.mkdtemp(prefix="vt-browser-bench-")
    for n in range(PAGES):
        with open(os.path.join(folder, f"p{n}.html"), "w") as f:
            f.write(PAGE.format(n=n))
    server, urls = serve(folder)
    SERVER_PID = server.pid
    work = PAGES + PRINTS
    try:
        (ours_docs, ours_pdfs), ours_peak, ours_procs = peak_of(lambda: ours_job(urls, PRINTS))
        (peer_docs, peer_pdfs), peer_peak, peer_procs = peak_of(lambda: peer_job(urls, PRINTS))
        assert ours_docs == peer_docs, "the rendered documents differ"
        assert all("built by script" in d for d in ours_docs)
        assert [pdf_pages(p) for p in ours_pdfs] == [pdf_pages(p) for p in peer_pdfs], "the PDFs differ"
        print(f"{PAGES} pages rendered and {PRINTS} printed: documents equal, PDFs with the same pages and text")
        print(f"  ours: 1 caller thread and 1 browser, {ours_procs} processes at most (browser and its "
              f"helpers), peak {ours_peak / 2**20:.0f} MiB")
        print(f"  Playwright: 1 caller thread, 1 Node.js driver process and 1 browser, {peer_procs} processes "
              f"at most, peak {peer_peak / 2**20:.0f} MiB")
        print(f"  peak memory, Playwright (1 thread, driver and browser processes) / ours (1 thread, browser "
              f"processes): x{peer_peak / ours_peak:.2f}")

        for label, pinned in (("one browser, pinned to one core", True), ("one browser, all cores", False)):
            times = {"ours": [], "peer": []}
            timed = timer(times)
            with one_core() if pinned else contextlib.nullcontext():
                ratios = paired_ratios(lambda: timed("ours", lambda: ours_job(urls, PRINTS)),
                                       lambda: timed("peer", lambda: peer_job(urls, PRINTS)),
                                       rounds=args.rounds)
            print(report(f"{label}: ours 1 caller thread and its browser vs Playwright 1 caller thread, its "
                         f"driver and browser (launch, {PAGES} loads, {PRINTS} prints, close)", ratios))
            print(f"    best rounds: ours {work / min(times['ours']):.1f} pages/s, "
                  f"Playwright {work / min(times['peer']):.1f} pages/s")

        # Four browsers: ours from four threads, Playwright from four processes.
        quarters = [urls[i::4] for i in range(4)]

        def ours_four():
            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                list(pool.map(lambda q: ours_job(q, PRINTS // 4), quarters))

        # Ours is measured before the peer's worker processes exist, so its
        # count and memory hold only its own browsers.
        _, ours_peak4, ours_procs4 = peak_of(ours_four)
        with multiprocessing.get_context("forkserver").Pool(4) as procs:
            def peer_four():
                procs.map(_peer_process, [(q, PRINTS // 4) for q in quarters])

            _, peer_peak4, peer_procs4 = peak_of(peer_four)
            times = {"ours": [], "peer": []}
            timed = timer(times)
            ratios = paired_ratios(lambda: timed("ours", ours_four), lambda: timed("peer", peer_four),
                                   rounds=args.rounds)
        print(report("all cores: 4 browsers from 4 threads (ours) vs 4 processes (Playwright)", ratios))
        print(f"    best rounds: ours {work / min(times['ours']):.1f} pages/s, "
              f"Playwright {work / min(times['peer']):.1f} pages/s")
        print(f"    ours: 4 caller threads and 4 browsers, {ours_procs4} processes at most, peak "
              f"{ours_peak4 / 2**20:.0f} MiB; Playwright: 4 worker processes, each with a Node.js driver "
              f"and a browser, {peer_procs4} processes at most (workers included), peak "
              f"{peer_peak4 / 2**20:.0f} MiB")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()
