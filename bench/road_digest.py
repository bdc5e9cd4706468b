#!/usr/bin/python3
"""Digests of the road's answers per PDF: the parsed elements, the chunks and
the records the embedded store gives back (bench/road.py's road: MuPDF load,
PDFParser, StructuredElementChunker at 1,000 characters, FulltextDBIndexer),
to tell that a change left them as they were. Each answer is hashed as its
repr (key order and types count: 1 is not 1.0, None is not absent), with the
load's clock and the image ids (a new uuid each load) set to one value.

    PYTHONPATH=build/python /usr/bin/python3 bench/road_digest.py [--manuals] [a.pdf ...]
"""
import argparse
import hashlib
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import road  # noqa: E402

_WHEN = re.compile(r"'loaded_datetime': '[^']*'")
_IMAGE = re.compile(r"image_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def digest(value):
    text = _IMAGE.sub("image_U", _WHEN.sub("'loaded_datetime': 'T'", repr(value)))
    return hashlib.sha256(text.encode("utf-8", "surrogatepass")).hexdigest()[:16]


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("pdf", nargs="*")
    ap.add_argument("--manuals", action="store_true", help="the manuals bench/road.py --manuals reads")
    a = ap.parse_args(argv)
    paths = road.manuals() if a.manuals else a.pdf
    if not paths:
        ap.error("name PDF files or --manuals")
    ours = road.Ours()
    every = hashlib.sha256()
    for path in paths:
        tmp = tempfile.mkdtemp(prefix="road-digest-")
        try:
            parsed = ours.parser.parse(ours.loader.load(path))
            chunks = ours.chunker.chunk(parsed, file_id="doc", text_chunk_size=road.CHUNK_SIZE,
                                        text_chunk_overlap=road.CHUNK_OVERLAP)
            config = {"collection_name": "doc_text", "persist_directory": tmp}
            assert ours.fulltext.index_file_chunks(chunks, "doc", db_engine="chroma", db_config=config)["success"]
            stored = ours.fulltext.get_file_chunks("doc", 0, max(1, len(chunks)), db_engine="chroma",
                                                   db_config=config)
            line = (f"parsed {digest(parsed)} chunks {digest(chunks)} stored {digest(stored)} "
                    f"({len(parsed)} elements, {len(chunks)} chunks)")
            every.update(line.encode())
            print(f"{os.path.basename(path)}: {line}", flush=True)
        finally:
            shutil.rmtree(tmp)
    print(f"all: {every.hexdigest()[:16]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
