"""The file validators and the virus scanner against what a Python user
would write.

CharacterCountValidator on a UTF-8 file (mixed ASCII and multi-byte text,
limit above the count so the whole file is read) against a loop over a
`codecs` incremental decoder in 131072-byte chunks; PageCountValidator on a
2,000-page PDF against python3-fitz (MuPDF's own binding); an INSTREAM scan
of 100 MB by ClamAVVirusScanner against PyPI's clamd 1.0.2 on the same
daemon (Debian's clamd, started here as scripts/with-test-servers starts it,
taking streams of up to 200 MB). Answers are checked equal first; then
paired rounds, one core pinned, ours one thread in this process and the
peer one loop in this process. All cores: 1,000 small text files through a
pipeline of the size and character count validators, ours from 1,000 caller
threads (and again from one caller thread per core) against the same checks
in Python over one process per core.

    PYTHONPATH=build/python /usr/bin/python3 bench/validators.py [megabytes]
"""
import codecs
import concurrent.futures
import importlib.machinery
import importlib.util
import os
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata",
                                "validator"))
from make_pdfs import blank_pdf  # noqa: E402

from vorn_tessary.validator import (CharacterCountValidator, FileSizeValidator,  # noqa: E402
                                    PageCountValidator, PipelineValidator)
from vorn_tessary.virus_scanner import ClamAVVirusScanner  # noqa: E402
from vorn_tessary.validator.model import ValidatorInput  # noqa: E402

CHUNK = 131072


def codecs_count(path):
    decoder = codecs.getincrementaldecoder("utf-8")("strict")
    total = 0
    with open(path, "rb") as f:
        while True:
            chunk = f.read(CHUNK)
            if not chunk:
                break
            total += len(decoder.decode(chunk))
    decoder.decode(b"", final=True)
    return total


def ours_count(path, validator):
    with ValidatorInput.from_path(path) as item:
        return validator.validate(item).params["character_count_input_character_count"]


def ours_pages(path, validator):
    with ValidatorInput.from_path(path) as item:
        return validator.validate(item).params["page_count_input_page_count"]


def with_test_servers():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                        "with-test-servers")
    loader = importlib.machinery.SourceFileLoader("with_test_servers", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def scan_bench(clamd):
    servers = with_test_servers()
    with tempfile.TemporaryDirectory() as tmp, open(os.path.join(tmp, "clamd.log"), "w") as log:
        proc, address = servers.start_clamd(tmp, log, stream_max_length="200M")
        try:
            host, port = address.rsplit(":", 1)
            data = os.path.join(tmp, "data.bin")
            with open(data, "wb") as f:
                block = bytes(range(256)) * 4096
                for _ in range(100 * 1024 * 1024 // len(block)):
                    f.write(block)
            ours = ClamAVVirusScanner(host, int(port), timeout=600)
            peer = clamd.ClamdNetworkSocket(host, int(port), timeout=600)

            def peer_scan():
                with open(data, "rb") as f:
                    return peer.instream(f)

            with open(data, "rb") as f:
                assert ours.clamd_client.instream(f) == peer_scan() == {"stream": ("OK", None)}
            ours.scan(data)
            with one_core():
                print(report("INSTREAM 100 MB, 1 thread (ours) vs PyPI clamd 1.0.2 in-process, "
                             "one core", paired_ratios(lambda: ours.scan(data), peer_scan,
                                                       rounds=5)))
        finally:
            servers.stop_all([proc])


def python_checks(path, max_size=10 * 1024 * 1024, max_characters=500000):
    """What the size and character count validators decide, in plain Python."""
    size_ok = os.path.getsize(path) <= max_size
    if not size_ok:
        return (False,)
    return (True, codecs_count(path) <= max_characters)


def python_checks_many(paths):
    return [python_checks(p) for p in paths]


def ours_checks(path, pipeline):
    with ValidatorInput.from_path(path) as item:
        return tuple(r.is_valid for r in pipeline.validate(item))


def ours_many(paths, pipeline):
    """One caller thread per file."""
    results = [None] * len(paths)

    def run(i):
        results[i] = ours_checks(paths[i], pipeline)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(paths))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


def ours_shared(paths, pipeline, threads):
    """`threads` caller threads, each validating its share of the files."""
    results = [None] * len(paths)

    def run(start):
        for i in range(start, len(paths), threads):
            results[i] = ours_checks(paths[i], pipeline)

    workers = [threading.Thread(target=run, args=(t,)) for t in range(threads)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    return results


def all_cores_bench(tmp):
    cores = len(os.sched_getaffinity(0))
    paths = []
    for i in range(1000):
        paths.append(os.path.join(tmp, f"small{i}.txt"))
        with open(paths[-1], "wb") as f:
            f.write(("naïve café — 数据 " * (50 + i % 200) + "\n").encode())
    pipeline = (PipelineValidator().add_validator(FileSizeValidator())
                .add_validator(CharacterCountValidator()))
    batches = [paths[i::cores] for i in range(cores)]
    with concurrent.futures.ProcessPoolExecutor(cores) as processes:
        def peer():
            return [r for batch in processes.map(python_checks_many, batches) for r in batch]

        want = sorted(python_checks(p) for p in paths)
        assert sorted(ours_many(paths, pipeline)) == sorted(peer()) == want
        label = (f"size and character count, 1,000 small files: ours 1,000 caller threads vs "
                 f"Python {cores} processes, all cores")
        print(report(label, paired_ratios(lambda: ours_many(paths, pipeline), peer, rounds=7)))
        # The same files from one caller thread per core: what a validation
        # costs without starting a Python thread for each file.
        assert sorted(ours_shared(paths, pipeline, cores)) == want
        label = (f"size and character count, 1,000 small files: ours {cores} caller threads vs "
                 f"Python {cores} processes, all cores")
        print(report(label, paired_ratios(lambda: ours_shared(paths, pipeline, cores), peer,
                                          rounds=7)))


def main():
    fitz = require("fitz")
    clamd = require("clamd")
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    with tempfile.TemporaryDirectory() as tmp:
        text = os.path.join(tmp, "big.txt")
        line = ("Pasal 1 ayat (2): naïve café — 数据 😀 " * 8 + "\n").encode()
        with open(text, "wb") as f:
            for _ in range(megabytes * 1024 * 1024 // len(line)):
                f.write(line)
        counter = CharacterCountValidator(max_character_length=10 ** 12)
        assert ours_count(text, counter) == codecs_count(text)
        pdf = os.path.join(tmp, "pages.pdf")
        with open(pdf, "wb") as f:
            f.write(blank_pdf(2000))
        pager = PageCountValidator(max_pages=10 ** 6)

        def fitz_pages():
            with fitz.open(pdf) as doc:
                return doc.page_count

        assert ours_pages(pdf, pager) == fitz_pages() == 2000
        # The codecs loop allocates a 128 KiB bytes object per chunk. glibc
        # serves those by mmap until a larger block has been freed in the
        # process, which raises its mmap threshold (the page count's copy of
        # the PDF above does): from then on the loop runs about 4 times
        # faster than in a fresh process. The ratio is against that faster
        # loop.
        print(f"validators, {megabytes} MB of UTF-8 text and a 2,000-page PDF:")
        with one_core():
            print(report("character count, 1 thread (ours) vs 1 codecs loop, one core",
                         paired_ratios(lambda: ours_count(text, counter),
                                       lambda: codecs_count(text), rounds=5)))
            print(report("page count, 1 thread (ours) vs python3-fitz in-process, one core",
                         paired_ratios(lambda: ours_pages(pdf, pager), fitz_pages, rounds=7)))
        all_cores_bench(tmp)
    scan_bench(clamd)


if __name__ == "__main__":
    main()
