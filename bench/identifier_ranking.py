#!/usr/bin/python3
"""Where the host program (examples/document_search.py) ranks the
definition of an identifier asked for by itself: bzip2's manual (Debian's
bzip2-doc, fetched as bench/manual_ranking.py does) defines its return
codes in "Error handling" (pages 13 and 14), one paragraph per code, and
names them again in every function's list of return values. Prints, for
each code, the rank of the first chunk of its definition's page in the
full-text ranking alone and in the shipped fused search.

    PYTHONPATH=build/python /usr/bin/python3 bench/identifier_ranking.py
"""
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "examples"))
import document_search  # noqa: E402
import manual_ranking  # noqa: E402

# Each return code and the page of its definition.
DEFINED = {"BZ_STREAM_END": 13, "BZ_CONFIG_ERROR": 13, "BZ_SEQUENCE_ERROR": 13, "BZ_PARAM_ERROR": 13,
           "BZ_MEM_ERROR": 14, "BZ_DATA_ERROR": 14, "BZ_DATA_ERROR_MAGIC": 14, "BZ_IO_ERROR": 14,
           "BZ_UNEXPECTED_EOF": 14, "BZ_OUTBUFF_FULL": 14}
DEPTH = 40


def rank(chunks, page):
    return next((n for n, c in enumerate(chunks, 1) if page in document_search.pages_of(c.metadata)), None)


def main():
    manual = manual_ranking.manual_paths(["bzip2-manual.pdf"])["bzip2-manual.pdf"]
    work = tempfile.mkdtemp(prefix="identifier-ranking-")
    try:
        index = os.path.join(work, "index")
        assert document_search.ingest([manual], index, jobs=2, chunk_size=1000) == (1, 0)
        print(f"{'code':20} full text  fused  (rank of its definition, of {DEPTH})")
        firsts = [0, 0]
        for code, page in DEFINED.items():
            by_text = document_search.rankings(index, code, DEPTH)[1]
            fused = [c for _, c in document_search.search(index, code, DEPTH)]
            ranks = rank(by_text, page), rank(fused, page)
            firsts = [f + (r == 1) for f, r in zip(firsts, ranks)]
            print(f"{code:20} {ranks[0]!s:>9}  {ranks[1]!s:>5}")
        print(f"first: full text {firsts[0]} / {len(DEFINED)}, fused {firsts[1]} / {len(DEFINED)}")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
