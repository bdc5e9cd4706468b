"""The routers and the corruption checks against the Python a user would
otherwise write, from Python, the element lists and paths crossing the
boundary:

  - find_corruption on a 5,000-element parsed regulation against the same six
    checks written with Python's re and difflib;
  - LoaderRouter over 1,000 mixed files (extensions, JSON payloads, media
    headers, text and binary files) against the same routing with
    python3-magic 0.4.26 and json;
  - PDFTextLayerLoaderRouter on a 500-page PDF against the page texts of
    python3-fitz (PyMuPDF 1.21.1, the same MuPDF).

    PYTHONPATH=build/python /usr/bin/python3 bench/router.py

One core: ours in one thread against the peer in the same process, pinned.
All cores (the loader router): the 1,000 files from as many caller threads
(ours: route runs without the GIL) against a pool of one peer process per core.
"""
import concurrent.futures
import difflib
import importlib.metadata
import json
import logging
import multiprocessing
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402
from peers import require  # noqa: E402

magic = require("magic")
if importlib.metadata.version("python-magic") != "0.4.26":
    sys.exit(f"benchmark peer python-magic is {importlib.metadata.version('python-magic')}, expected 0.4.26")
fitz = require("fitz")

from vorn_tessary.krv_router import LoaderRouter, PDFTextLayerLoaderRouter  # noqa: E402
from vorn_tessary.krv_router.id_regulation.id_regulation_corruption_checker import find_corruption  # noqa: E402
from vorn_tessary.utils.id_regulation.constants import (ARTICLE_HEADER_RE, ARTICLE_ROMAN_RE,  # noqa: E402
                                                        CHAPTER_RE)

# ---------------------------------------------------------------------------
# The corruption checks in Python.

LOOSE_CHAPTER_RE = re.compile(r"^BAB\s+(\S+)", re.I)
ARABIC_CHAPTER_RE = re.compile(r"^\d+$")
INSERTED_CHAPTER_SUFFIX_RE = re.compile(r"^[IVXLCDM]+[A-Z]$")
LOOSE_PASAL_RE = re.compile(r"^Pasal\s*(\S+)$", re.I)
ROMAN_TOKEN_RE = re.compile(r"^[IVXLCDM]+$", re.I)
HAS_DIGIT_RE = re.compile(r"\d")
IMPOSSIBLE_TITLE_CHARS_RE = re.compile(r'[{}\[\]|~^<>*_\\"]')
MIDWORD_PUNCT_RE = re.compile(r"""[A-Z][,."']{1,2}[A-Z]""")
YEAR_LIKE_RE = re.compile(r"\b[12][0-9O]{3}\b")
EXPLANATION = {"explanation", "explanation_article_header", "explanation_amendment_target_article_header",
               "explanation_amendment_item", "explanation_body"}
KEYWORDS = ("PENJELASAN", "MEMUTUSKAN")


def py_corrupted_chapters(elements):
    out = []
    for i, e in enumerate(elements):
        text = e["text"].strip()
        loose = LOOSE_CHAPTER_RE.match(text)
        if not loose:
            continue
        token = loose.group(1)
        if ARABIC_CHAPTER_RE.match(token) or INSERTED_CHAPTER_SUFFIX_RE.match(token):
            continue
        strict = CHAPTER_RE.match(text)
        if strict and strict.group(1) == token:
            continue
        m = e["metadata"]
        out.append({"element_index": i, "page": m.get("page_number"), "text": text, "full_token": token,
                    "matched_token": strict.group(1) if strict else None,
                    "assigned_chapter_number": m.get("regulation_chapter_number")})
    return out


def py_chapter_gaps(elements):
    out, previous, previous_index = [], None, 0
    for i, e in enumerate(elements):
        m = e["metadata"]
        if m.get("regulation_structure") != "chapter_header":
            continue
        try:
            number = int(m.get("regulation_chapter_number"))
        except (TypeError, ValueError):
            number = None
        if number is not None and previous is not None and number > previous + 1:
            out.append({"after_element_index": previous_index, "before_element_index": i,
                        "missing_chapter_numbers": list(range(previous + 1, number))[:1000]})
        previous, previous_index = number, i
    return out


def classify_glued(text):
    loose = LOOSE_PASAL_RE.match(text)
    if not loose:
        return None
    token = loose.group(1)
    if ROMAN_TOKEN_RE.match(token):
        return None if ARTICLE_ROMAN_RE.match(text) else "roman"
    if HAS_DIGIT_RE.search(token):
        return None if ARTICLE_HEADER_RE.match(text) else "numeral"
    return None


def py_glued(elements):
    out = []
    for i, e in enumerate(elements):
        text = e["text"].strip()
        kind = classify_glued(text)
        if kind:
            m = e["metadata"]
            out.append({"element_index": i, "page": m.get("page_number"), "text": text, "kind": kind,
                        "structure": m.get("regulation_structure")})
    return out


def match_keyword(word):
    if not word or not word.isupper():
        return None
    for keyword in KEYWORDS:
        if abs(len(word) - len(keyword)) > 3 or word.startswith(keyword):
            continue
        if difflib.SequenceMatcher(None, word, keyword).ratio() >= 0.85:
            return keyword
    return None


def py_keyword(elements):
    out = []
    for i, e in enumerate(elements):
        text = e["text"].strip()
        m = e["metadata"]
        structure = m.get("regulation_structure")
        if not text or structure in EXPLANATION:
            continue
        word = text.split(None, 1)[0].rstrip(":.")
        keyword = match_keyword(word)
        if keyword:
            out.append({"element_index": i, "page": m.get("page_number"), "text": text, "keyword": keyword,
                        "similarity": round(difflib.SequenceMatcher(None, word, keyword).ratio(), 2),
                        "structure": structure})
    return out


def py_title(title, about):
    out = []
    for field, text in (("title", title or ""), ("about", about or "")):
        claimed = []
        for kind, pattern in (("impossible_char", IMPOSSIBLE_TITLE_CHARS_RE), ("midword_punctuation", MIDWORD_PUNCT_RE)):
            for m in pattern.finditer(text):
                if any(m.start() < e and s < m.end() for s, e in claimed):
                    continue
                claimed.append((m.start(), m.end()))
                out.append({"field": field, "kind": kind, "match": m.group(),
                            "context": text[max(0, m.start() - 15):m.end() + 15]})
        for m in YEAR_LIKE_RE.finditer(text):
            if "O" in m.group():
                out.append({"field": field, "kind": "letter_o_in_year", "match": m.group(), "context": m.group()})
    return out


def py_find_corruption(elements, title, about):
    glued = py_glued(elements)
    result = {"corrupted_chapters": py_corrupted_chapters(elements), "chapter_gaps": py_chapter_gaps(elements),
              "glued_pasal_roman": [f for f in glued if f["kind"] == "roman"],
              "glued_pasal_numeral": [f for f in glued if f["kind"] == "numeral"],
              "keyword_scan_error": py_keyword(elements), "corrupt_title_chars": py_title(title, about)}
    return {k: [{kk: vv for kk, vv in f.items() if kk not in ("text", "context")} for f in v]
            for k, v in result.items()}


def roman(n):
    out = ""
    for value, letters in ((1000, "M"), (900, "CM"), (500, "D"), (400, "CD"), (100, "C"), (90, "XC"),
                           (50, "L"), (40, "XL"), (10, "X"), (9, "IX"), (5, "V"), (4, "IV"), (1, "I")):
        while n >= value:
            out, n = out + letters, n - value
    return out


def make_regulation(size=5000):
    elements, chapter, article, page = [], 0, 0, 1

    def add(text, structure, **extra):
        metadata = {"source": "uu.pdf", "source_type": "pdf", "loaded_datetime": "2024-01-01 00:00:00",
                    "page_number": page, "regulation_structure": structure, **extra}
        elements.append({"text": text, "structure": "uncategorized", "metadata": metadata})

    while len(elements) < size:
        chapter += 1 if chapter != 7 else 2  # one gap in the chapter numbering
        add("BAB IIl" if chapter == 12 else f"BAB {roman(chapter)}", "chapter_header",
            regulation_chapter_number=str(chapter))
        add("KETENTUAN UMUM", "chapter_title")
        for _ in range(12):
            article += 1
            add(f"Pasal {article}a" if article == 50 else f"Pasal {article}", "article_header",
                regulation_article_number=str(article))
            for k in range(6):
                add(f"({k + 1}) Setiap orang yang dengan sengaja melakukan perbuatan sebagaimana dimaksud "
                    f"dalam Pasal {article} dipidana dengan pidana penjara paling lama {k + 2} tahun.", "paragraph")
            if article % 40 == 0:
                page += 1
    add("PENJEI,ASAN", "paragraph")
    return elements[:size - 1] + elements[-1:]


# ---------------------------------------------------------------------------
# The loader router in Python.

LOG = logging.getLogger("LoaderRouter")
YOUTUBE_RE = re.compile(r"^(https?://)?(www\.|m\.)?(youtube\.com|youtu\.be)(/|$)", re.I)
VIDEO_TYPES = {"video/x-msvideo", "video/x-matroska", "video/mp4", "video/x-ms-wmv", "video/x-ms-asf", "video/webm",
               "video/ogg", "video/mpeg", "video/3gpp", "video/quicktime", "video/x-flv", "video/mp2t",
               "application/ogg"}
BY_EXTENSION = {"pdf": "pdf_loader", "docx": "docx_loader", "pptx": "pptx_loader", "html": "html_loader",
                **dict.fromkeys(("csv", "tsv", "psv", "ssv"), "csv_loader"),
                **dict.fromkeys(("xlsx", "xlsm"), "xlsx_loader")}


def is_elements(data):
    for item in data:
        if not isinstance(item, dict) or not isinstance(item.get("text"), str):
            return False
        m = item.get("metadata")
        if not isinstance(m, dict) or not all(isinstance(m.get(k), str)
                                              for k in ("source", "source_type", "loaded_datetime")):
            return False
        if not isinstance(item.get("structure", ""), str):
            return False
    return True


def json_type(path):
    try:
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
    except Exception:
        LOG.warning("Failed to load JSON from %r.", path, exc_info=True)
        return "txt_loader"
    if isinstance(data, dict):
        scrape, em = data.get("kelvo_crawl_scrape_result"), data.get("element_metadata")
        if isinstance(scrape, dict) and isinstance(em, dict):
            content = scrape.get("content")
            if isinstance(content, list) and content and all(isinstance(c, dict) for c in content):
                return "kelvo_crawl_scrape_json_loader"
        meta = data.get("metadata")
        if isinstance(data.get("data"), list) and isinstance(meta, dict) and all(
                k in meta for k in ("page", "page_size", "total_pages", "total_items", "source_integrity")) and \
                isinstance(meta["source_integrity"], list):
            return "kelvo_crawl_json_loader"
        if all(k in data for k in ("fetched_at", "source", "metadata", "markdown", "json", "html")) and \
                isinstance(data["source"], str) and isinstance(data["metadata"], dict) and \
                isinstance(data["fetched_at"], str):
            return "kelvo_search_json_loader"
        if "documentId" in data:
            body = data.get("body")
            if isinstance(body, dict) and isinstance(body.get("content"), list):
                return "google_docs_loader"
            for tab in data.get("tabs", []):
                if isinstance(tab, dict):
                    tab_body = tab.get("documentTab", {}).get("body")
                    if isinstance(tab_body, dict) and isinstance(tab_body.get("content"), list):
                        return "google_docs_loader"
        em = data.get("element_metadata")
        if isinstance(data.get("content"), str) and isinstance(em, dict) and em.get("source_type") == "html":
            return "html_loader"
        return "txt_loader"
    if isinstance(data, list) and is_elements(data):
        return "json_elements_loader"
    return "txt_loader"


def is_text(path):
    try:
        with open(path, encoding="utf-8") as f:
            f.read(8192)
        return True
    except (UnicodeDecodeError, OSError):
        return False


def py_route(path):
    LOG.debug("Routing source: %s", path)
    if YOUTUBE_RE.match(path):
        kind = "audio_loader"
    elif not os.path.isfile(path):
        kind = "uncategorized"
    else:
        kind = determine(path)
    LOG.debug("Successfully routed source: %s to loader type: %s", path, kind)
    return {"loader_type": kind}


def determine(path):
    ext = os.path.splitext(os.path.basename(path))[1][1:].lower()
    if ext in BY_EXTENSION:
        kind = BY_EXTENSION[ext]
    elif ext == "json":
        kind = json_type(path)
    elif magic.from_file(path, mime=True).startswith("audio/"):
        kind = "audio_loader"
    elif magic.from_file(path, mime=True).lower() in VIDEO_TYPES:
        kind = "video_loader"
    elif magic.from_file(path, mime=True).startswith("image/"):
        kind = "image_loader"
    elif is_text(path):
        kind = "txt_loader"
    else:
        kind = "uncategorized"
    return kind


WAV = b"RIFF\x24\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00data\x00\x00\x00\x00"
PNG = b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02\x00\x00\x00"
MP4 = b"\x00\x00\x00\x18ftypisom\x00\x00\x02\x00isomiso2"
ELEMENT = {"text": "a line of text", "structure": "paragraph",
           "metadata": {"source": "a.txt", "source_type": "txt", "loaded_datetime": "2024-01-01 00:00:00"}}


def make_files(folder, count=1000):
    kinds = [
        ("report{}.pdf", b"%PDF-1.4\n"), ("letter{}.docx", b"PK\x03\x04"), ("table{}.csv", b"a,b\n1,2\n"),
        ("page{}.html", b"<p>x</p>"), ("notes{}.txt", ("Catatan rapat " * 800).encode()),
        ("readme{}.md", ("# Judul\n\nIsi " * 400).encode()), ("sound{}.bin", WAV), ("clip{}.dat", MP4),
        ("picture{}", PNG), ("blob{}.bin", bytes(range(256)) * 16), ("latin{}.txt", "Caf\xe9 cr\xe8me ".encode("latin-1") * 50),
        ("elements{}.json", json.dumps([ELEMENT] * 50).encode()),
        ("crawl{}.json", json.dumps({"data": [], "metadata": {"page": 1, "page_size": 10, "total_pages": 1,
                                                             "total_items": 0, "source_integrity": []}}).encode()),
        ("search{}.json", json.dumps({"fetched_at": "t", "source": "s", "metadata": {}, "markdown": "m",
                                      "json": None, "html": None}).encode()),
        ("docs{}.json", json.dumps({"documentId": "d", "body": {"content": [{"x": 1}] * 20}}).encode()),
        ("broken{}.json", b"{not json"),
    ]
    paths = []
    for i in range(count):
        name, data = kinds[i % len(kinds)]
        path = os.path.join(folder, name.format(i))
        with open(path, "wb") as f:
            f.write(data)
        paths.append(path)
    return paths


# ---------------------------------------------------------------------------
# The PDF text layer in Python.

HYBRID = {"pdf_loader": "hybrid_mupdf_ostra_vision"}


def py_text_layer(path, threshold=0.5):
    with fitz.open(path) as doc:
        total = doc.page_count
        if total == 0:
            return {"loader_type": "ostra_vision_ocr_layout"}
        with_text = sum(1 for page in doc if page.get_text("text").strip())
    return {"loader_type": "mupdf_pdfplumber" if with_text / total >= threshold else "ostra_vision_ocr_layout"}


def make_pdf(path, pages=500):
    doc = fitz.open()
    for i in range(pages):
        page = doc.new_page()
        if i % 5 != 4:  # four pages in five carry text
            y = 72
            for k in range(40):
                page.insert_text((72, y), f"Pasal {i * 40 + k} Setiap orang berhak atas perlindungan hukum.")
                y += 17
    doc.save(path)


def main():
    # Both sides log as the router does; the lines themselves are not shown.
    logging.basicConfig(level=logging.ERROR)
    cores = len(os.sched_getaffinity(0))
    elements = make_regulation()
    title, about = "UNDANG-UNDANG NOMOR 11 TAHUN 2O2O", 'TENTANG CIPTA "KERJA"'
    assert find_corruption(elements, title, about) == py_find_corruption(elements, title, about), "answers differ"
    print(f"find_corruption: {len(elements)} elements, "
          f"{sum(map(len, find_corruption(elements, title, about).values()))} findings; answers equal")
    # A call takes about a millisecond: each round times ten, so that one
    # scheduler tick does not decide a round.
    with one_core():
        ratios = paired_ratios(lambda: [find_corruption(elements, title, about) for _ in range(10)],
                               lambda: [py_find_corruption(elements, title, about) for _ in range(10)], rounds=7)
    print(report("one core: ours 1 thread vs Python re + difflib 1 process (same process, pinned), "
                 "10 calls a round", ratios))

    with tempfile.TemporaryDirectory() as folder:
        paths = make_files(folder)
        router = LoaderRouter()
        ours = [router.route(p) for p in paths]
        assert ours == [py_route(p) for p in paths], "answers differ"
        print(f"LoaderRouter: {len(paths)} files, {len({a['loader_type'] for a in ours})} loader types; answers equal")
        with one_core():
            ratios = paired_ratios(lambda: [router.route(p) for p in paths], lambda: [py_route(p) for p in paths],
                                   rounds=7)
        print(report("one core: ours 1 thread vs python3-magic + json 1 process (same process, pinned)", ratios))
        with concurrent.futures.ThreadPoolExecutor(cores) as threads, multiprocessing.Pool(cores) as processes:
            list(threads.map(router.route, paths[:cores]))
            processes.map(py_route, paths[:cores])
            ratios = paired_ratios(lambda: list(threads.map(router.route, paths)),
                                   lambda: processes.map(py_route, paths, chunksize=8), rounds=5)
        print(report(f"all cores: ours {cores} caller threads vs python3-magic + json {cores} processes, "
                     f"{len(paths)} files", ratios))

        pdf = os.path.join(folder, "five_hundred.pdf")
        make_pdf(pdf)
        pdf_router = PDFTextLayerLoaderRouter()
        assert pdf_router.route(pdf, loader_type_overrides=HYBRID) == py_text_layer(pdf), "answers differ"
        print("PDFTextLayerLoaderRouter: 500 pages, 400 with text; answers equal")
        with one_core():
            ratios = paired_ratios(lambda: pdf_router.route(pdf, loader_type_overrides=HYBRID),
                                   lambda: py_text_layer(pdf), rounds=7)
        print(report("one core: ours 1 thread vs python3-fitz 1 process (same process, pinned)", ratios))


if __name__ == "__main__":
    main()
