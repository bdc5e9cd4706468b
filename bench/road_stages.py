#!/usr/bin/python3
"""The road's stages one by one, each against the peer's matching step
(bench/road.py's two roads), in CPU seconds of this process pinned to one
core, paired rounds:

- load: our PipelineLoader(MuPDFLoader) over each file, against PyMuPDF's
  "dict" text of each page with its blocks' spans joined, as the peer's
  road reads a page (bench/road.py compares the two roads' words);
- parse: our PipelineParser(PDFParser) over the loaded elements, against a
  plain-Python copy of the element list (new element and metadata dicts);
  the peer's road has no parse step;
- chunk: our StructuredElementChunker over the parsed elements, against the
  peer's langchain splitter over each page's text;
- index: our FulltextDBIndexer (embedded store, FTS5) over our chunks,
  against the peer's sqlite3 table and FTS5 index of its chunks.

Each side's input is made once, before the rounds. CPU time, not wall time: a busy machine moves wall time by
half within minutes.

    PYTHONPATH=build/python /usr/bin/python3 bench/road_stages.py [--rounds 7] a.pdf b.pdf ...
    PYTHONPATH=build/python /usr/bin/python3 bench/road_stages.py --manuals [--stages load]
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import road  # noqa: E402
from paired import one_core, report  # noqa: E402


def cpu_ratios(ours, peer, rounds):
    """peer CPU seconds / ours of each round (the side first alternates), and
    the median seconds of each side."""
    pairs = []
    for r in range(rounds):
        order = (ours, peer) if r % 2 == 0 else (peer, ours)
        seconds = {}
        for fn in order:
            start = time.process_time()
            fn()
            seconds[fn] = time.process_time() - start
        pairs.append((seconds[ours], seconds[peer]))
    ours_s = sorted(o for o, _ in pairs)[len(pairs) // 2]
    peer_s = sorted(p for _, p in pairs)[len(pairs) // 2]
    return [p / o for o, p in pairs], ours_s, peer_s


def peer_pages(path):
    """(page number, text) of each page, as the peer's road joins its blocks."""
    import fitz
    with fitz.open(path) as doc:
        return [(n + 1, "\n\n".join("\n".join("".join(s["text"] for s in line["spans"])
                                              for line in b["lines"])
                                    for b in doc[n].get_text("dict")["blocks"] if b["type"] == 0))
                for n in range(doc.page_count)]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pdf", nargs="*")
    ap.add_argument("--rounds", type=int, default=7)
    ap.add_argument("--manuals", action="store_true",
                    help="the PDF manuals of Debian's documentation packages (bench/road.py --manuals)")
    ap.add_argument("--stages", default="load,parse,chunk,index",
                    help="the stages to time, comma-separated (default: all four)")
    a = ap.parse_args(argv)
    paths = road.manuals() if a.manuals else a.pdf
    if not paths:
        ap.error("name PDF files or --manuals")
    stages = a.stages.split(",")
    ours = road.Ours()

    def load_all():
        for p in paths:
            ours.loader.load(p)

    def read_all():
        for p in paths:
            peer_pages(p)

    if stages == ["load"]:
        print(f"{len(paths)} PDFs, {sum(map(road.page_count, paths)):,} pages")
        with one_core():
            time_stages(a.rounds, [("load", load_all, read_all)])
        return 0
    splitter = road._splitter()
    loaded = [ours.loader.load(p) for p in paths]
    parsed = [ours.parser.parse(e) for e in loaded]

    def chunk_all():
        return [ours.chunker.chunk(p, file_id="doc", text_chunk_size=road.CHUNK_SIZE,
                                   text_chunk_overlap=road.CHUNK_OVERLAP) for p in parsed]

    chunks = chunk_all()
    pages = [peer_pages(p) for p in paths]

    def split_all():
        return [[(n, splitter.split_text(text)) for n, text in doc] for doc in pages]

    split = split_all()

    # Each side drops a file's answer before the next file, as a road does:
    # answers kept alive pile up for the cyclic collector of the side that
    # keeps them.
    def parse_all():
        for elements in loaded:
            ours.parser.parse(elements)

    def copy_all():
        for elements in loaded:
            [{"text": e["text"], "structure": e["structure"], "metadata": dict(e["metadata"])} for e in elements]

    def index_ours():
        tmp = tempfile.mkdtemp(prefix="road-stages-")
        try:
            for i, c in enumerate(chunks):
                config = {"collection_name": "doc_text", "persist_directory": os.path.join(tmp, str(i))}
                assert ours.fulltext.index_file_chunks(c, "doc", db_engine="chroma", db_config=config)["success"]
        finally:
            shutil.rmtree(tmp)

    def index_peer():
        # bench/road.py's peer road after its split, over the same splits.
        tmp = tempfile.mkdtemp(prefix="road-stages-")
        try:
            for i, (path, per_page) in enumerate(zip(paths, split)):
                road.peer_index(path, os.path.join(tmp, f"{i}.sqlite3"), per_page)
        finally:
            shutil.rmtree(tmp)

    what = (f"{len(paths)} PDFs, {sum(map(len, pages)):,} pages, {sum(map(len, loaded)):,} elements, "
            f"{sum(map(len, chunks)):,} chunks ours, {sum(len(t) for d in split for _, t in d):,} peer")
    print(what)
    with one_core():
        time_stages(a.rounds, [s for s in (("load", load_all, read_all),
                                           ("parse", parse_all, copy_all),
                                           ("chunk", chunk_all, split_all),
                                           ("index", index_ours, index_peer)) if s[0] in stages])
    return 0


LABELS = {
    "load": "load (PipelineLoader(MuPDFLoader)) vs PyMuPDF's \"dict\" text joined per page",
    "parse": "parse (PipelineParser(PDFParser)) vs a plain-Python copy of the elements",
    "chunk": "chunk (StructuredElementChunker) vs langchain's split of each page",
    "index": "index (FulltextDBIndexer) vs sqlite3 and FTS5",
}


def time_stages(rounds, stages):
    for name, mine, theirs in stages:
        ratios, ours_s, peer_s = cpu_ratios(mine, theirs, rounds)
        print(report(f"{LABELS[name]}, CPU time, both sides 1 thread in this 1 process pinned to one core "
                     f"(median ours {ours_s:.3f} s, peer {peer_s:.3f} s)",
                     ratios))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
