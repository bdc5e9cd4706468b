#!/usr/bin/env python3
"""Documents into a searchable index on this machine, then a question to it.

LoaderRouter names each file's loader family (by its extension, else by its
content); the file goes through that family's loader and the parser that
ParserRouter names for the loaded elements:

    PDF          PipelineLoader (MuPDFLoader text blocks; when a page looks
                 tabular, PDFPlumberLoader's ruled tables take the place of
                 the text they cover) -> PDFParser (title, headings,
                 running headers and footers)
    DOCX         DOCXTextTreeLoader -> DOCXParser
    PPTX         PPTXObjectModelLoader -> PPTXParser
    XLSX, XLSM   XLSXWorkbookLoader -> XLSXParser
    CSV, TSV     PandasLoader (one table)
    HTML         HTMLFlatLoader -> HTMLFlatParser
    text         TXTLoader -> TXTParser
    image        ImageLoader (the "image" extra; the picture is stored, its
                 pixels are not read as text)

then StructuredElementChunker -> VectorDBIndexer into one collection of the
embedded SQLite store in INDEX_DIR, which serves both the vector and the
full-text search (the store indexes every record's text for full text). The
chunks are embedded by all-MiniLM-L6-v2 (int8), which the first run fetches
from the Hugging Face hub (23 MB, once, saying so) and later runs read from
its cache, offline; --embedder hashed takes the store's offline
hashed-token embedder instead (no model, good at shared words and blind to
synonyms: fewer answers ranked first), --embedder MODEL another model of
the hub or a folder holding one. An index keeps the embedder it was made
with, and its queries use it. A question's answers are the full-text and
vector rankings fused, with scores for where its words stand (search).

    examples/document_search.py --index INDEX_DIR FILE_OR_FOLDER... [--query TEXT] [--embedder hashed]
    examples/document_search.py --index INDEX_DIR --query TEXT [--top K]

A folder is searched for the files of those families, sub-folders
included. An extension counts in any letter case ("REPORT.PDF"), and
".htm" and ".xhtml" pages are HTML. Only regular files are read. A file
that is not read (of no family here, not UTF-8 text, damaged,
password-protected, a FIFO, a device, a link to nothing, unreadable) is
named with its reason at the end of the run, and the run ends with exit
status 1; the rest go on. A run that could index nothing (no file of
these families, or none readable) ends with exit status 1 too. Names are
printed with control characters escaped. A --query alone needs an index
made before: a folder that holds none is an error, and nothing is created.
A file already indexed with the same content is not read again; a changed
one replaces its chunks in one transaction, so an interrupted run (Ctrl-C,
a crash) loses nothing indexed before: run it again and it goes on where it
stopped.
"""
import argparse
import codecs
import concurrent.futures
import contextlib
import ctypes
import gc
import hashlib
import json
import logging
import os
import re
import sqlite3
import stat
import sys
import tempfile
import threading
import time
import unicodedata

from vorn_datastore import ChromaDataStore
import vorn_inference
from vorn_tessary.chunker.structured_element import StructuredElementChunker
from vorn_tessary.chunker.structured_element.chunk_enricher import enrich_chunk
from vorn_tessary.indexer.vector import VectorDBIndexer
from vorn_tessary.krv_router import LoaderRouter, ParserRouter
from vorn_tessary.loader import PipelineLoader
from vorn_tessary.loader.csv import PandasLoader
from vorn_tessary.loader.docx import DOCXTextTreeLoader
from vorn_tessary.loader.html.flat import HTMLFlatLoader
from vorn_tessary.loader.pdf import MuPDFLoader, PDFPlumberLoader
from vorn_tessary.loader.pptx import PPTXObjectModelLoader
from vorn_tessary.loader.txt import TXTLoader
from vorn_tessary.loader.xlsx import XLSXWorkbookLoader
from vorn_tessary.model import Element
from vorn_tessary.parser import PipelineParser
from vorn_tessary.parser.document import DOCXParser, PDFParser, PPTXParser, TXTParser, XLSXParser
from vorn_tessary.parser.html.flat.html_flat_parser import HTMLFlatParser

# The embedder of a new index (--embedder): all-MiniLM-L6-v2, the ONNX
# export of sentence-transformers' model, which the library's local
# embedder runs with ONNX Runtime and the model's own tokenizer. It is
# fetched from the Hugging Face hub on first use, into the hub's cache
# (HF_HUB_CACHE, HF_HOME), and read from there after, offline. "hashed" is
# the offline embedder (hashed word features, no model): it finds shared
# words only, and ranks fewer answers first (see VECTOR_WEIGHT). An index
# keeps the embedder it was made with.
MODEL = "Xenova/all-MiniLM-L6-v2"
PRECISION = "int8"
# The file of each precision in the model's repository, and its size.
MODEL_FILES = {"fp32": ("onnx/model.onnx", "90 MB"), "int8": ("onnx/model_quantized.onnx", "23 MB")}
HASHED = "hashed"
# A file with more chunks than this is named while its chunks are embedded.
EMBEDDING_NOTE = 1000
# One collection for both searches. (Indexes made before also hold a copy
# of every chunk in "pdf_chunks_text", no longer read.)
COLLECTION = "pdf_chunks"
# The index folder's record of the files it holds.
MANIFEST = "files.sqlite3"


def image_loader():
    # The image loader is an optional part of the library ("image" extra),
    # imported on first use: without it only image files fail.
    from vorn_tessary.loader.image import ImageLoader
    return ImageLoader()


# The loader of each family LoaderRouter answers (its "loader_type"); PDFs
# take their own road (Road.load_pdf). Audio and video need a transcription
# service and are not read here.
LOADERS = {
    "docx_loader": DOCXTextTreeLoader,
    "pptx_loader": PPTXObjectModelLoader,
    "xlsx_loader": XLSXWorkbookLoader,
    "csv_loader": PandasLoader,
    "html_loader": HTMLFlatLoader,
    "txt_loader": TXTLoader,
    "image_loader": image_loader,
}
FAMILIES = {"pdf_loader", *LOADERS}
# The extensions LoaderRouter knows, as it compares them: lower case. The
# host reads them in any case, and these others as the one they stand for.
ROUTED_EXTENSIONS = {"pdf", "docx", "pptx", "html", "csv", "tsv", "psv", "ssv", "xlsx", "xlsm"}
SAME_AS = {"htm": "html", "xhtml": "html"}
# The parser of each type ParserRouter answers (by the elements' source
# type); a table or an image needs none.
PARSERS = {
    "pdf_parser": PDFParser,
    "docx_parser": DOCXParser,
    "pptx_parser": PPTXParser,
    "xlsx_parser": XLSXParser,
    "html_parser": HTMLFlatParser,
    "txt_parser": TXTParser,
}


class Road:
    """The components of one road, shared by the worker threads."""

    def __init__(self, index_dir, chunk_size, embedder, on_embedding=lambda path, chunks: None):
        self.pdf_loader = PipelineLoader()
        self.pdf_loader.add_loader(MuPDFLoader())
        # The table loader reads every page of the file again, closely (about
        # four times the text loader's time): it runs only on files where a
        # page looks tabular, as the pipeline's next loader would.
        self.tables = PDFPlumberLoader()
        self.loaders = {}
        self.loaders_lock = threading.Lock()
        self.parser_router = ParserRouter()
        self.parsers = {}
        for parser_type, parser in PARSERS.items():
            self.parsers[parser_type] = PipelineParser()
            self.parsers[parser_type].add_parser(parser())
        self.chunker = StructuredElementChunker()
        self.chunk_size = chunk_size
        self.indexer = VectorDBIndexer()
        self.on_embedding = on_embedding
        self.opts = {"em_invoker_kwargs": embedder, "db_engine": "chroma",
                     "db_config": {"collection_name": COLLECTION, "persist_directory": index_dir}}

    def load_pdf(self, path):
        elements = self.pdf_loader.load(path)
        if any_page_looks_tabular(elements):
            elements = self.tables.load(path, elements)
        return elements

    def loader(self, family):
        """The family's loader, made on first use."""
        with self.loaders_lock:
            if family not in self.loaders:
                self.loaders[family] = LOADERS[family]()
            return self.loaders[family]

    def index(self, path, family, file_id):
        """Answers (pages, chunks) once the store holds the file's chunks;
        `family` is the file's loader type."""
        elements = self.load_pdf(path) if family == "pdf_loader" else self.loader(family).load(path)
        pages = pages_in(elements)
        parser = self.parsers.get(str(self.parser_router.route(elements)["parser_type"]))
        # Each list goes once the next is made: with several files in
        # flight, the lists kept alive make most of the peak memory.
        parsed = parser.parse(elements) if parser else elements
        del elements
        # Slides and sheets are kept for the results; the enricher that does it
        # runs in Python, for these files only.
        places = {"enrich_chunk": with_place} if family in ("pptx_loader", "xlsx_loader") else {}
        chunks = self.chunker.chunk(parsed, file_id=file_id, text_chunk_size=self.chunk_size, **places)
        del parsed
        self.on_embedding(path, len(chunks))
        # One transaction: the store holds the file's earlier chunks or all
        # of its new ones, whatever stops the write.
        result = self.indexer.index_file_chunks(chunks, file_id, **self.opts)
        if not result.get("success", True):
            raise RuntimeError(f"{type(self.indexer).__name__}: {result.get('error_message')}")
        return pages, len(chunks)


def pages_in(elements):
    """The file's pages: PDF pages, slides or sheets; 1 for a file without."""
    for key in ("page_number", "slide_number"):
        numbers = {e["metadata"].get(key) for e in elements} - {None}
        if numbers:
            return len(numbers)
    return 1


def _heap_trimmer():
    """glibc's malloc_trim, or a stand-in that does nothing elsewhere."""
    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (AttributeError, OSError, TypeError):  # no glibc
        return lambda: None
    trim.argtypes, trim.restype = [ctypes.c_size_t], ctypes.c_int
    return lambda: trim(0)


# A file's road frees many small blocks on the thread that read it; glibc
# keeps them in that thread's heap, where the next file on another thread
# cannot use them. Handing them back after each file keeps the process
# nearer the size of the files in flight.
trim_heap = _heap_trimmer()


def any_page_looks_tabular(elements):
    """Whether some page holds three or more one-line text blocks stacked
    close together, as the rows of a table come out of the text loader
    (a list does too: then the table loader finds nothing and costs time)."""
    run, last = 0, None
    for e in elements:
        m = e["metadata"]
        c, size = m.get("coordinates"), m.get("font_size")
        if not (c and len(c) == 4 and size and e.get("text", "").strip()):
            run, last = 0, None
            continue
        top, bottom = min(c[2], c[3]), max(c[2], c[3])
        one_line = bottom - top <= 1.6 * size
        close = (last is not None and last[0] == m.get("page_number")
                 and -size < top - last[1] < size)
        run = (run + 1 if close else 1) if one_line else 0
        if run >= 3:
            return True
        last = (m.get("page_number"), bottom) if one_line else None
    return False


class Manifest:
    """Which file content is in the index: one row per file, written only
    after the store holds its chunks. Used from the main thread only."""

    def __init__(self, index_dir):
        os.makedirs(index_dir, exist_ok=True)
        self.db = sqlite3.connect(os.path.join(index_dir, MANIFEST))
        self.db.execute("CREATE TABLE IF NOT EXISTS files (path TEXT PRIMARY KEY, file_id TEXT,"
                        " digest TEXT, pages INTEGER, chunks INTEGER, indexed_at TEXT)")
        self.db.execute("CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT)")

    def embedder(self):
        return recorded_embedder(self.db)

    def record_embedder(self, kwargs):
        with self.db:
            self.db.execute("INSERT OR REPLACE INTO settings VALUES ('embedder', ?)", (json.dumps(kwargs),))

    def current(self, path, digest):
        row = self.db.execute("SELECT pages FROM files WHERE path = ? AND digest = ?",
                              (path, digest)).fetchone()
        return row[0] if row else None

    def record(self, path, file_id, digest, pages, chunks):
        with self.db:
            self.db.execute("INSERT OR REPLACE INTO files VALUES (?, ?, ?, ?, ?, datetime('now'))",
                            (path, file_id, digest, pages, chunks))

    def count(self):
        return self.db.execute("SELECT count(*), coalesce(sum(pages), 0) FROM files").fetchone()


def recorded_embedder(db):
    """The em_invoker_kwargs the index of manifest `db` was made with; None
    for a new one. An index made before they were recorded was made with
    the hashed embedder."""
    try:
        row = db.execute("SELECT value FROM settings WHERE key = 'embedder'").fetchone()
    except sqlite3.OperationalError:  # no settings table yet
        row = None
    if row:
        return json.loads(row[0])
    return embedder_kwargs(HASHED) if db.execute("SELECT count(*) FROM files").fetchone()[0] else None


class Progress:
    """One line redrawn in place on a terminal (several times a second, so
    the rate and the file at work stay live); one line per file otherwise."""

    def __init__(self, files, total_bytes, stream=sys.stderr):
        self.files, self.total_bytes, self.stream = files, max(total_bytes, 1), stream
        self.tty = stream.isatty()
        self.done_files = self.done_bytes = self.pages = self.new_pages = 0
        self.current = ""
        self.start = time.monotonic()
        self.lock = threading.Lock()
        self.stop = threading.Event()
        if self.tty:
            self.ticker = threading.Thread(target=self._tick, daemon=True)
            self.ticker.start()

    def _tick(self):
        while not self.stop.wait(0.25):
            self.draw()

    def line(self):
        elapsed = max(time.monotonic() - self.start, 1e-9)
        frac = self.done_bytes / self.total_bytes
        bar = "#" * int(frac * 24) + "." * (24 - int(frac * 24))
        return (f"[{bar}] {self.done_files}/{self.files} files  {self.pages:,} pages  "
                f"{self.new_pages / elapsed:,.1f} pages/s  {self.current}")

    def draw(self):
        with self.lock:
            if self.tty:
                width = os.get_terminal_size(self.stream.fileno()).columns if self.tty else 120
                self.stream.write("\r" + self.line()[:width - 1].ljust(width - 1))
                self.stream.flush()

    def working(self, name):
        with self.lock:
            self.current = name

    def embedding(self, name, chunks):
        """`name`'s chunks are being embedded: the bar says so while it
        lasts (once, as a line of its own, when not on a terminal)."""
        with self.lock:
            if not self.tty:
                self.stream.write(f"embedding {chunks:,} chunks of {name}\n")
                self.stream.flush()
                return
            self.current = f"{name}: embedding {chunks:,} chunks"
        self.draw()

    def finished(self, name, size, pages, new, note=""):
        with self.lock:
            self.done_files += 1
            self.done_bytes += size
            self.pages += pages
            self.new_pages += pages if new else 0
            if not self.tty:
                self.stream.write(self.line().replace(self.current, name) + note + "\n")
        self.draw()

    def say(self, text):
        """A message above the bar."""
        with self.lock:
            if self.tty:
                self.stream.write("\r\033[K")
            self.stream.write(text + "\n")
        self.draw()

    def handler(self):
        """A logging handler whose lines go above the bar."""
        bar = self

        class Above(logging.Handler):
            def emit(self, record):
                bar.say("\n".join(map(shown, self.format(record).split("\n"))))
        return Above(logging.WARNING)

    def close(self):
        self.stop.set()
        with self.lock:
            self.current = ""
            if self.tty:
                self.stream.write("\r" + self.line() + "\n")
                self.stream.flush()


def shown(name):
    """A name as printed: control and other unprintable characters escaped
    (so a file name cannot move the cursor or restyle the terminal), bytes
    the file system name did not decode as \\xNN."""
    out = []
    for ch in str(name):
        o = ord(ch)
        if ch.isprintable():
            out.append(ch)
        elif 0xDC80 <= o <= 0xDCFF:  # an undecodable byte, kept by surrogateescape
            out.append(f"\\x{o - 0xDC00:02x}")
        else:
            out.append(f"\\x{o:02x}" if o <= 0xFF else f"\\u{o:04x}" if o <= 0xFFFF else f"\\U{o:08x}")
    return "".join(out)


def not_regular(path):
    """Why `path` is not read (a FIFO, a device, a link to nothing, ...), or
    None for a regular file or a link to one. Asks the file system only:
    opening a FIFO to look would wait for a writer."""
    try:
        mode = os.stat(path).st_mode
    except FileNotFoundError:
        # A missing name is left to the reader, which names it.
        return "a link to nothing" if os.path.islink(path) else None
    except OSError as e:
        return f"not readable ({e.strerror})"
    if stat.S_ISREG(mode):
        return None
    for test, kind in ((stat.S_ISDIR, "a folder"), (stat.S_ISFIFO, "a FIFO"), (stat.S_ISCHR, "a device"),
                       (stat.S_ISBLK, "a device"), (stat.S_ISSOCK, "a socket")):
        if test(mode):
            return kind + ", not a regular file"
    return "not a regular file"


def families_by_extension(router):
    """The family LoaderRouter answers for each extension it knows, asked
    once with an empty file of that name (it decides by the name alone)."""
    with tempfile.TemporaryDirectory() as folder:
        families = {}
        for ext in sorted(ROUTED_EXTENSIONS):
            probe = os.path.join(folder, "probe." + ext)
            open(probe, "w").close()
            families[ext] = str(router.route(probe)["loader_type"])
    return families


def family_of(router, by_extension, path):
    """The file's loader family: what LoaderRouter answers for its
    extension in the form the router knows ("REPORT.PDF" as "pdf",
    "page.htm" as "html"), else what it answers for the file (by the
    extension as written, else by the content)."""
    ext = os.path.splitext(path)[1][1:]
    known = SAME_AS.get(ext.lower(), ext.lower())
    if known != ext and known in by_extension:
        return by_extension[known]
    return str(router.route(path)["loader_type"])


def document_files(paths):
    """The files under `paths` that a loader here reads, as (path, loader
    family) pairs, and (path, reason) for each name that is skipped: what
    is no regular file, and a file that no loader here reads."""
    out = []
    for p in paths:
        if os.path.isdir(p):
            for root, dirs, names in os.walk(p):
                dirs.sort()
                out += [os.path.join(root, n) for n in sorted(names)]
        else:
            out.append(p)
    router = LoaderRouter()
    by_extension = families_by_extension(router)
    files, refused = [], []
    for p in out:
        p = os.path.abspath(p)
        reason = not_regular(p)
        if reason:
            refused.append((p, reason))
            continue
        if not os.path.lexists(p):
            refused.append((p, "no such file"))
            continue
        family = family_of(router, by_extension, p)
        # UTF-16 text without a byte-order mark is valid UTF-8 to the router
        # (a NUL is a character), and would be read as text with a NUL
        # between its letters.
        seen = other_text_encoding(p) if family in ("uncategorized", "txt_loader") else None
        if seen:
            refused.append((p, f"not UTF-8 text ({seen}; the text loader reads UTF-8 only)"))
        elif family in FAMILIES:
            files.append((p, family))
        else:
            refused.append((p, f"no loader here reads it (loader type {family})"))
    return files, refused


# Byte-order marks, the longer first: a UTF-32LE mark begins as UTF-16LE's.
BYTE_ORDER_MARKS = ((b"\xff\xfe\x00\x00", "UTF-32LE"), (b"\x00\x00\xfe\xff", "UTF-32BE"),
                    (b"\xff\xfe", "UTF-16LE"), (b"\xfe\xff", "UTF-16BE"))


def reads_as_text(data, encoding):
    """Whether `data` decodes in `encoding` to characters a text shows
    (printable or white space); a character cut at the end is left out."""
    try:
        text = codecs.getincrementaldecoder(encoding)().decode(data, final=False)
    except UnicodeDecodeError:
        return False
    return bool(text) and all(ch.isprintable() or ch in "\t\n\r\f\v" for ch in text)


def wide_by_nuls(head):
    """The UTF-16 or UTF-32 form whose pattern of NUL bytes `head` shows
    (text in a Latin script, written without a byte-order mark): the high
    bytes of most characters NUL, the low byte of none; else None."""
    for width, encodings in ((4, ("UTF-32LE", "UTF-32BE")), (2, ("UTF-16LE", "UTF-16BE"))):
        units = [head[i:i + width] for i in range(0, len(head) - width + 1, width)]
        if len(units) < 2:
            continue
        for encoding, low in zip(encodings, (0, width - 1)):
            high_nul = sum(not any(u[:low] + u[low + 1:]) for u in units)
            if all(u[low] for u in units) and 2 * high_nul >= len(units) and reads_as_text(head, encoding):
                return encoding
    return None


def other_text_encoding(path):
    """How the file shows itself as text that is not UTF-8: "UTF-16LE, by
    its byte-order mark", "UTF-16BE, by its NUL bytes" (and the same for
    UTF-32), or the first byte that is no UTF-8 of a text in an 8-bit
    encoding (no NUL, no control character but white space); None for a
    file that is not such text."""
    try:
        with open(path, "rb") as f:
            head = f.read(8192)
    except OSError:
        return None
    for mark, encoding in BYTE_ORDER_MARKS:
        if head.startswith(mark) and reads_as_text(head[len(mark):], encoding):
            return f"{encoding}, by its byte-order mark"
    encoding = wide_by_nuls(head)
    if encoding:
        return f"{encoding}, by its NUL bytes"
    if not head or any(b < 0x20 and b not in b"\t\n\r\f\x0b" for b in head) or b"\x7f" in head:
        return None
    try:
        head.decode("utf-8")
    except UnicodeDecodeError as e:
        if e.start < len(head) - 3:  # not only a character cut at the end
            return f"byte 0x{head[e.start]:02x} at offset {e.start} is not UTF-8"
    return None


class ReadFailures(logging.Handler):
    """What the loaders log about a file they could not read ("Failed to
    read <path>: <what>"), by path: their error names the family's usual
    causes together, the warning the one it met."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.what = {}

    def emit(self, record):
        if isinstance(record.msg, str) and record.msg.startswith("Failed to read %s: ") \
                and isinstance(record.args, tuple) and record.args:
            path = str(record.args[0])
            self.what[path] = record.getMessage()[len(f"Failed to read {path}: "):]


def why_skipped(error, what=None):
    """The reason a file's read failed, as the list at the end names it;
    `what` is the loader's warning about it, if it gave one."""
    text = shown(what or f"{type(error).__name__}: {error}")
    info = getattr(error, "debug_info", None)
    if type(error).__name__ == "UnicodeDecodeError" or (
            isinstance(info, dict) and info.get("error_type") == "UnicodeDecodeError"):
        return f"not UTF-8 text ({shown(error)})"
    if what and ("password" in what.lower() or "encrypted" in what.lower()):
        return f"password-protected ({text})"
    return f"damaged or unreadable ({text})"


@contextlib.contextmanager
def collector_for_batch(young=50_000):
    """Python's cyclic collector set for a batch of files: what start-up
    made (modules, classes, the road's components) is frozen out of every
    collection, and the young generation is collected after `young`
    allocations instead of 700, so the element dicts and chunk lists a file
    makes, which hold no cycles and are gone when the file is written, are
    not scanned over and over while they exist. Both are restored after."""
    threshold = gc.get_threshold()
    gc.freeze()
    gc.set_threshold(young, *threshold[1:])
    try:
        yield
    finally:
        gc.set_threshold(*threshold)
        gc.unfreeze()


def digest_of(path):
    h = hashlib.sha256()
    # Without blocking: a FIFO put in the file's place since it was listed
    # would hold the open until a writer came.
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise OSError(f"{shown(path)} is not a regular file")
    with os.fdopen(fd, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def embedder_kwargs(name):
    """The em_invoker_kwargs of --embedder `name`: "hashed", or a model
    (its name on the hub, or a folder holding one) at PRECISION."""
    if name == HASHED:
        return {"model_id": HASHED}
    return {"model_id": "huggingface/" + name, "config": {"precision": PRECISION}}


def embedder_name(kwargs):
    """The embedder as --embedder names it."""
    return shown(model_of(kwargs) or kwargs["model_id"])


def model_of(kwargs):
    """The model an embedder runs, or None for the hashed embedder."""
    model_id = kwargs["model_id"]
    return model_id.split("/", 1)[1] if model_id.startswith("huggingface/") else None


def hub_cache():
    """The folder where the hub's clients keep what they fetch."""
    if os.environ.get("HF_HUB_CACHE"):
        return os.environ["HF_HUB_CACHE"]
    home = os.environ.get("HF_HOME") or os.path.join(
        os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache"), "huggingface")
    return os.path.join(home, "hub")


def model_fetched(model, precision):
    """Whether the hub's cache holds the model's file of `precision` (a
    folder holds its own)."""
    if os.path.isdir(model):
        return True
    file = MODEL_FILES.get(precision, MODEL_FILES["fp32"])[0]
    snapshots = os.path.join(hub_cache(), "models--" + model.replace("/", "--"), "snapshots")
    return os.path.isdir(snapshots) and any(os.path.exists(os.path.join(snapshots, s, file))
                                            for s in os.listdir(snapshots))


class EmbedderError(Exception):
    """The embedder cannot run; the message says why and what to do."""


_invokers = {}


def invoker_for(kwargs):
    """The embedding invoker of these em_invoker_kwargs, built once per
    process. Raises EmbedderError when the model cannot be had."""
    key = json.dumps(kwargs, sort_keys=True)
    if key in _invokers:
        return _invokers[key]
    model = model_of(kwargs)
    precision = kwargs.get("config", {}).get("precision", PRECISION)
    if model and not model_fetched(model, precision) and os.environ.get("HF_HUB_OFFLINE", "0") in ("", "0"):
        size = MODEL_FILES[precision][1] if model == MODEL else None
        print(f"fetching the embedding model {shown(model)} ({precision}"
              + (f", {size}" if size else "") + f") from the Hugging Face hub, once:"
              f" it is kept in {shown(hub_cache())}", file=sys.stderr, flush=True)
    try:
        invoker = vorn_inference.build_em_invoker(**kwargs)
        invoker.invoke(["probe"])
    except KeyboardInterrupt:
        raise
    except Exception as e:  # the library's errors, whatever their class
        raise EmbedderError(why_no_embedder(model, e)) from e
    _invokers[key] = invoker
    return invoker


def why_no_embedder(model, error):
    """What a failure to build or run the embedder means to the user."""
    text = shown(f"{type(error).__name__}: {error}")
    offline = f"; or index without a model: --embedder {HASHED} (fewer answers ranked first)"
    if model is None:
        return f"the embedder failed ({text})"
    name = type(error).__name__
    if os.path.isdir(model):
        return f"the folder {shown(model)} holds no model the embedder can run ({text})"
    if os.path.exists(model):
        return f"{shown(model)} is not a folder holding a model ({text})"
    if name == "ProviderConnectionError":
        return (f"the embedding model {shown(model)} is not in the cache and the Hugging Face hub"
                f" could not be reached ({text}): run once with the network" + offline)
    if getattr(error, "status_code", None) in (401, 403, 404):
        return f"no embedding model {shown(model)} on the Hugging Face hub ({text})" + offline
    return f"the embedding model {shown(model)} could not be loaded ({text})" + offline


def ingest(paths, index_dir, jobs, chunk_size, embedder=None):
    """Indexes every document under `paths` with `embedder` (its
    em_invoker_kwargs; the index's own, else the default model's, when
    None); answers (files indexed or found unchanged, files skipped).
    Raises EmbedderError when the embedder cannot run, before any file is
    read."""
    listed, refused = document_files(paths)
    if not listed:
        print_skipped(refused)
        print("no documents found that could be indexed", file=sys.stderr)
        return 0, len(refused)
    family = dict(listed)
    files = list(family)
    manifest = Manifest(index_dir)
    made_with = manifest.embedder()
    if embedder and made_with and embedder != made_with:
        raise EmbedderError(f"the index {shown(index_dir)} was made with the embedder"
                            f" {embedder_name(made_with)}: index into it with --embedder"
                            f" {embedder_name(made_with)}, or into a new index folder")
    embedder = embedder or made_with or embedder_kwargs(MODEL)
    invoker_for(embedder)
    manifest.record_embedder(embedder)
    sizes = {f: os.path.getsize(f) if os.path.isfile(f) else 0 for f in files}
    bar = Progress(len(files), sum(sizes.values()))

    def on_embedding(path, chunks):
        if model_of(embedder) and chunks > EMBEDDING_NOTE:
            bar.embedding(shown(os.path.basename(path)), chunks)
    road = Road(index_dir, chunk_size, embedder, on_embedding)
    # The library's warnings (a loader naming a file it could not read)
    # print above the bar, not through it.
    above, failures = bar.handler(), ReadFailures()
    logging.getLogger().addHandler(above)
    logging.getLogger().addHandler(failures)
    skipped = []

    def work(path):
        bar.working(shown(os.path.basename(path)))
        digest = digest_of(path)
        pages = manifest_pages.get((path, digest))
        if pages is not None:
            return digest, pages, None
        file_id = hashlib.sha256(path.encode()).hexdigest()[:16]
        try:
            return (digest, file_id) + road.index(path, family[path], file_id)
        finally:
            trim_heap()

    # What the index already holds, read up front: the workers never touch
    # the manifest, whose connection belongs to this thread.
    manifest_pages = {(p, d): n for p, d, n in
                      manifest.db.execute("SELECT path, digest, pages FROM files")}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    futures = {}
    indexed = 0
    # The collector is set for the batch while the files are read.
    with collector_for_batch():
        try:
            futures.update((pool.submit(work, f), f) for f in files)
            for fut in concurrent.futures.as_completed(futures):
                path = futures[fut]
                name = shown(os.path.relpath(path))
                try:
                    answer = fut.result()
                except Exception as e:  # a broken file: name it, go on with the rest
                    skipped.append((path, why_skipped(e, failures.what.get(path))))
                    bar.finished(name, sizes[path], 0, False, "  (skipped)")
                    continue
                indexed += 1
                if answer[2] is None:
                    bar.finished(name, sizes[path], answer[1], False, "  (unchanged)")
                else:
                    digest, file_id, pages, chunks = answer
                    manifest.record(path, file_id, digest, pages, chunks)
                    bar.finished(name, sizes[path], pages, True)
        except KeyboardInterrupt:
            bar.say("interrupted: files finished so far are indexed; run again to go on")
            # Ctrl-C stops the library's work on the worker threads too; a file
            # cut off in its write keeps its earlier chunks (its transaction is
            # rolled back) and is indexed again by the next run. A file whose
            # write had committed by then is recorded, so the manifest names
            # every file the store holds.
            pool.shutdown(wait=True, cancel_futures=True)
            for fut, path in futures.items():
                if fut.done() and not fut.cancelled() and fut.exception() is None:
                    answer = fut.result()
                    if answer[2] is not None and manifest.current(path, answer[0]) is None:
                        digest, file_id, pages, chunks = answer
                        manifest.record(path, file_id, digest, pages, chunks)
            raise
        finally:
            bar.close()
            pool.shutdown(wait=True, cancel_futures=True)
            logging.getLogger().removeHandler(above)
            logging.getLogger().removeHandler(failures)
    skipped = sorted(refused + skipped)
    print_skipped(skipped)
    files_in, pages_in = manifest.count()
    print(f"index {shown(index_dir)}: {files_in} files, {pages_in:,} pages"
          + (f"; {indexed} read or found unchanged now, {len(skipped)} skipped" if skipped else ""),
          file=sys.stderr)
    return indexed, len(skipped)


def print_skipped(skipped):
    """The files not indexed, each with its reason."""
    if skipped:
        print(f"skipped {len(skipped)} file{'s' if len(skipped) > 1 else ''}:", file=sys.stderr)
    for path, reason in skipped:
        print(f"  {shown(os.path.relpath(path))}: {reason}", file=sys.stderr)


# How each ranking counts in the fusion: weight / (RRF_K + rank), then the
# field scores below. The hashed embedder finds shared words, as the full
# text does, only worse (no term weighting). Over the ranking test's 35
# questions on generated manuals (testdata/ranking), hit@1 / hit@3 of full
# text alone are 29 / 33 (stemmed, folded). Over 20 held-out questions on
# 8 real manuals of Debian's documentation packages
# (bench/manual_ranking.py), full text alone gives 15 / 16, fused with the
# hashed vectors at weight 0.5 14 / 16, 0.25 14 / 16, 0.1 15 / 16 (on the
# generated ones 30 / 33, 30 / 34, 29 / 33): on real manuals the vectors
# pull chunks of the wrong manual up. What helps on
# both is where the question's words stand (weights measured on both sets,
# at 0.1 to 0.3 within one question of the best): in the chunk's innermost
# heading (HEADING_WEIGHT times the share of the question's words there),
# as pairs in the question's order (PHRASE_WEIGHT times the share of its
# word pairs the chunk holds side by side), and a contents list (dot
# leaders to page numbers) counts CONTENTS_FACTOR of its score: it names
# every topic and answers none. With all of them and the vectors at 0.1:
# 16 / 18 on the manuals, 34 / 35 on the generated ones.
# The model finds what shares no word with the question. Its weight and
# precision were chosen on 29 tuning questions over 3 other Debian manuals
# (bench/manual_embedding.py, which ranks as this program does): hit@1 /
# hit@3 at weight 0.25 17 / 20, 0.5 18 / 21, 1.0 17 / 23 (int8 17 / 24),
# 1.5 17 / 23, 2.0 16 / 23, 3.0 16 / 23 (int8 15 / 24, 14 / 24); fp32 and
# int8 tie at 0.5, and int8 is a quarter of the download. On 23 held-out
# questions over 3 more manuals, hit@1 / hit@3 of this fusion are 17 / 19,
# against 14 / 19 with the hashed vectors and 12 / 18 of full text alone;
# on the 20 of bench/manual_ranking.py 16 / 18, as with the hashed vectors
# (full text alone 15 / 16). A model not measured here keeps the full
# text's weight.
FULLTEXT_WEIGHT = 1.0
VECTOR_WEIGHT = {"hashed": 0.1, "huggingface/" + MODEL: 0.5}
RRF_K = 5
HEADING_WEIGHT = 0.2
PHRASE_WEIGHT = 0.2
CONTENTS_FACTOR = 0.3
# Words that say nothing of a topic, left out of the field scores.
STOP_WORDS = frozenset(
    "a an and are as at be by can do does for from get how i in into is it its me my of on or "
    "should so such that the their them then there these this to was what when where which who "
    "why will with you your must".split())
# A leader of dots to a page number, as a contents list sets each entry.
CONTENTS_LEADER = re.compile(r"(?:\. ?){4,}\s*\d+")


def index_embedder(index_dir):
    """The em_invoker_kwargs the index was made with."""
    # Read only: a query writes nothing to the index folder.
    with contextlib.closing(sqlite3.connect(os.path.join(index_dir, MANIFEST))) as db:
        return recorded_embedder(db) or embedder_kwargs(MODEL)


def rankings(index_dir, query, depth, embedder=None):
    """The chunks the vector search and the full-text search rank first for
    `query`, best first: (by_vector, by_text). `embedder` embeds the query
    (an invoker; the index's own when None)."""
    store = ChromaDataStore(collection_name=COLLECTION, persist_directory=index_dir)
    store.with_vector(em_invoker=embedder or invoker_for(index_embedder(index_dir)))
    store.with_fulltext()
    by_vector = [c for c, _ in store.vector.search(query, k=depth)]
    # The store's full-text search takes plain words, any of which may
    # match, and ranks by bm25; each word once.
    words = " ".join(dict.fromkeys(query_words(query)))
    by_text = store.fulltext.search(words, limit=depth) if words else []
    return by_vector, by_text


def stem(word):
    """`word` without a plural or verb ending, close enough to the index's
    stemmer to compare a question's words with a heading's."""
    if word.endswith("ing") and len(word) > 5:
        return word[:-3]
    if word.endswith("ed") and len(word) > 4:
        return word[:-2]
    if word.endswith(("ses", "xes", "zes", "ches", "shes")):
        return word[:-2]
    if word.endswith("s") and not word.endswith("ss") and len(word) > 3:
        return word[:-1]
    return word


def topic_words(text):
    """The stemmed words of `text` that say something of a topic, in order."""
    return [stem(w) for w in query_words(text) if w not in STOP_WORDS]


# An identifier of the question (words joined by underscores, as code names
# things: BZ_CONFIG_ERROR) that stands as a paragraph of its own in the
# chunk is the term of a definition list, its description below it: the
# chunk adds DEFINITION_WEIGHT times the share of the question's
# identifiers it defines so. Each chunk that lists the identifier holds it
# once, and bm25 ranks the shortest of them first (much the same whether
# the index holds the identifier as one token or as the phrase of its words).
# On bzip2's manual (bench/identifier_ranking.py) the full text ranks the
# definition of each of its ten return codes between 1st and 10th
# (BZ_CONFIG_ERROR 6th), first for two; with this, first for all ten, and
# the other questions of the ranking benchmarks rank as before.
DEFINITION_WEIGHT = 0.2


def identifiers_of(text):
    """The identifiers among the words of `text`, each once."""
    return [w for w in dict.fromkeys(query_words(text)) if "_" in w.strip("_")]


def field_score(question, chunk):
    """What the fusion adds for where the question's words stand in the
    chunk: its innermost heading, pairs of them side by side, and the
    question's identifiers that the chunk defines."""
    words = topic_words(question)
    if not words:
        return 0.0
    heading = set(topic_words(" ".join(headings_of(chunk.metadata)[-1:])))
    pairs = set(zip(words, words[1:]))
    held = topic_words(chunk.content)
    score = HEADING_WEIGHT * len(set(words) & heading) / len(set(words))
    if pairs:
        score += PHRASE_WEIGHT * len(pairs & set(zip(held, held[1:]))) / len(pairs)
    identifiers = identifiers_of(question)
    if identifiers:
        terms = {tuple(query_words(line)) for line in chunk.content.split("\n")}
        score += DEFINITION_WEIGHT * sum((w,) in terms for w in identifiers) / len(identifiers)
    return score


def search(index_dir, query, top, vector_weight=None):
    """Top chunks for `query`: the full-text and vector rankings fused by
    weighted reciprocal rank, with the field scores (field_score), a
    contents list held back."""
    if vector_weight is None:
        vector_weight = VECTOR_WEIGHT.get(index_embedder(index_dir)["model_id"], FULLTEXT_WEIGHT)
    by_vector, by_text = rankings(index_dir, query, max(top * 8, 40))
    return fuse(query, ((by_text, FULLTEXT_WEIGHT), (by_vector, vector_weight)), top)


def fuse(query, weighted_rankings, top):
    """The best `top` (score, chunk) of (ranking, weight) pairs, fused by
    weighted reciprocal rank, with the field scores, a contents list held
    back."""
    scores, chunks = {}, {}
    for ranking, weight in weighted_rankings:
        for rank, c in enumerate(ranking):
            scores[c.id] = scores.get(c.id, 0.0) + weight / (RRF_K + rank)
            chunks.setdefault(c.id, c)
    for i, c in chunks.items():
        scores[i] += field_score(query, c)
        if len(CONTENTS_LEADER.findall(c.content)) >= 3:
            scores[i] *= CONTENTS_FACTOR
    best = sorted(scores, key=scores.get, reverse=True)[:top]
    return [(scores[i], chunks[i]) for i in best]


def query_words(text):
    """The words of `text` as the full-text index reads them: compatibility
    forms folded ("ﬁle" is "file", "Ｆｉｌｅ" too), lower case."""
    return re.findall(r"\w+", unicodedata.normalize("NFKC", text).casefold())


def pages_of(metadata):
    """The chunk's page numbers, from the positions of the text it holds."""
    pages = sorted({p.get("page_number") for p in metadata.get("position") or []
                    if isinstance(p, dict) and p.get("page_number") is not None})
    if not pages and metadata.get("page_number") is not None:
        pages = [metadata["page_number"]]
    return pages


def place_of(metadata):
    """Where in its file the chunk stands: its pages, slides or sheets (""
    for a file without)."""
    for key, one, many, form in (("page", "page ", "pages ", str), ("slides", "slide ", "slides ", str),
                                 ("sheets", "sheet ", "sheets ", shown)):
        places = pages_of(metadata) if key == "page" else metadata.get(key) or []
        if places:
            return (one if len(places) == 1 else many) + ", ".join(map(form, places))
    return ""


def with_place(chunk: Element, elements: list[Element]) -> Element:
    """The library's chunk enricher, and then the slides or sheets the
    chunk's text comes from (metadata "slides", "sheets"), which the
    chunker keeps of no source element."""
    chunk = enrich_chunk(chunk, elements)
    for key, source_key in (("slides", "slide_number"), ("sheets", "sheet_name")):
        places = [getattr(e.metadata, source_key, None) for e in elements]
        places = list(dict.fromkeys(p for p in places if p is not None))
        if places:
            setattr(chunk.metadata, key, places)
    return chunk


def shown_paths(index_dir):
    """{file id: the file's path as results show it}: under the folder that
    holds every file of the index, so that same-named files in different
    folders read apart."""
    rows = Manifest(index_dir).db.execute("SELECT file_id, path FROM files").fetchall()
    paths = [path for _, path in rows]
    if not paths:
        return {}
    base = os.path.commonpath(paths)
    if base in paths:  # a single file
        base = os.path.dirname(base)
    return {file_id: os.path.relpath(path, base) for file_id, path in rows}


def headings_of(metadata):
    """The title and headings the chunk stands under, outermost first."""
    keys = ["title"] + [f"heading {n}" for n in range(1, 7)]
    return [metadata[k] for k in keys if isinstance(metadata.get(k), str) and metadata[k]]


def matched_words(query, text):
    """The query's words the chunk holds, in the query's order, found as
    the index finds them: "files" in "ﬁle" (a ligature, another form)."""
    held = {stem(w) for w in query_words(text)}
    return list(dict.fromkeys(w for w in query_words(query) if stem(w) in held))


def print_results(query, results, paths=None):
    """The results, each under its file's path from `paths` (by file id,
    shown_paths), else its file's name."""
    print(f"query: {query}")
    if not results:
        print("  nothing found")
    for n, (score, c) in enumerate(results, 1):
        m = c.metadata
        source = shown((paths or {}).get(m.get("file_id")) or os.path.basename(str(m.get("source", ""))))
        place = place_of(m)
        text = " ".join(c.content.split())
        print(f"{n}. {source}{', ' + place if place else ''}")
        print(f"   headings: {' > '.join(headings_of(m)) or '-'}")
        print(f"   matched: {', '.join(matched_words(query, c.content)) or '- (by its vector only)'}")
        print(f"   {text[:200]}{'...' if len(text) > 200 else ''}")


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("paths", nargs="*", help="documents or folders to index")
    ap.add_argument("--index", required=True,
                    help="the index folder (made when documents are given and it is missing)")
    ap.add_argument("--query", help="a question to answer from the index")
    ap.add_argument("--top", type=int, default=5)
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1),
                    help="files read at once (each also reads its pages on several threads)")
    ap.add_argument("--chunk-size", type=int, default=1000, help="characters per chunk")
    ap.add_argument("--embedder", help=f"for a new index: {HASHED} (offline, no model), or a model:"
                    f" its name on the Hugging Face hub or a folder holding it (default {MODEL});"
                    " an index keeps the one it was made with")
    a = ap.parse_args(argv)
    if not a.paths and not a.query:
        ap.error("give documents to index, a --query, or both")
    if a.jobs < 1 or a.top < 1:
        ap.error("--jobs and --top must be at least 1")
    if not a.paths and not os.path.isfile(os.path.join(a.index, MANIFEST)):
        print(f"{ap.prog}: error: no index in {shown(a.index)}"
              + ("" if os.path.isdir(a.index) else " (no such folder)"), file=sys.stderr)
        return 2
    embedder = embedder_kwargs(a.embedder) if a.embedder else None
    try:
        if not a.paths and embedder and embedder != index_embedder(a.index):
            raise EmbedderError(f"the index {shown(a.index)} was made with the embedder"
                                f" {embedder_name(index_embedder(a.index))}, which its queries use too")
        indexed, skipped = ingest(a.paths, a.index, a.jobs, a.chunk_size, embedder) if a.paths else (0, 0)
        if a.paths and not indexed:
            return 1
        if a.query:
            sys.stderr.flush()
            print_results(a.query, search(a.index, a.query, a.top), shown_paths(a.index))
    except EmbedderError as e:
        print(f"{ap.prog}: error: {e}", file=sys.stderr)
        return 2
    return 1 if skipped else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except KeyboardInterrupt:
        # Every write is a committed transaction or none: leave at once,
        # without the interpreter's clean-up of the files abandoned in flight
        # (their elements and chunks) and the store's final checkpoint, which
        # the next run's open does instead.
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(130)
