"""The file validators against what a Python user would write.

CharacterCountValidator on a UTF-8 file (mixed ASCII and multi-byte text,
limit above the count so the whole file is read) against a loop over a
`codecs` incremental decoder in 131072-byte chunks; PageCountValidator on a
2,000-page PDF against python3-fitz (MuPDF's own binding). Answers are
checked equal first; then paired rounds, one core pinned, ours one thread
in this process and the peer one loop in this process.

    PYTHONPATH=build/python /usr/bin/python3 bench/validators.py [megabytes]
"""
import codecs
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testdata",
                                "validator"))
from make_pdfs import blank_pdf  # noqa: E402

from vorn_tessary.validator import CharacterCountValidator, PageCountValidator  # noqa: E402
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


def main():
    fitz = require("fitz")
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
        print(f"validators, {megabytes} MB of UTF-8 text and a 2,000-page PDF:")
        with one_core():
            print(report("character count, 1 thread (ours) vs 1 codecs loop, one core",
                         paired_ratios(lambda: ours_count(text, counter),
                                       lambda: codecs_count(text), rounds=5)))
            print(report("page count, 1 thread (ours) vs python3-fitz in-process, one core",
                         paired_ratios(lambda: ours_pages(pdf, pager), fitz_pages, rounds=7)))


if __name__ == "__main__":
    main()
