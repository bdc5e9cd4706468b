#!/usr/bin/python3
"""Build the regulation test corpus from its source texts.

Every source under sources/ describes one fictional regulation, one element per line (see
README.md). From it this script lays the document out on A4 pages and writes

* generated/<name>.elements.json: the element list that the MuPDF text-block loader gives for
  the rendered PDF (text, page number, coordinates, page size, font);
* generated/<name>.expected.json: the expected document metadata and, for every element of that
  list, the expected regulation structure tags;
* with --pdf DIR, DIR/<name>.pdf rendered with reportlab from the same layout.

The layout and the element lists need nothing outside the standard library; reportlab is
imported only to render PDFs, and PyMuPDF only for the optional --check against rendered PDFs.

Usage:
    generate.py                 rewrite generated/ from sources/
    generate.py --pdf DIR       also render the PDFs into DIR
    generate.py --pdf DIR --check
                                render the PDFs and compare what PyMuPDF reads from them with the
                                element lists (needs python3-fitz)
    generate.py NAME ...        restrict to the named sources (file stem, e.g. pp_21_2024)
"""

import argparse
import base64
import json
import pathlib
import struct
import sys
import zlib

from fontmetrics import WIDTHS

CORPUS_DIR = pathlib.Path(__file__).resolve().parent
SOURCE_DIR = CORPUS_DIR / "sources"
GENERATED_DIR = CORPUS_DIR / "generated"
SOURCE_SUFFIX = ".txt"

# The 28 structure tags an element of a parsed regulation can carry.
REGULATION_STRUCTURES = (
    "front_matter",
    "chapter_header",
    "chapter_title",
    "part_header",
    "part_title",
    "paragraph_header",
    "paragraph_title",
    "subparagraph_header",
    "subparagraph_title",
    "article_header",
    "point_header",
    "decision_clause_header",
    "instruction_header",
    "body",
    "amendment_item_directive",
    "amendment_item_skipped",
    "amendment_target_article_header",
    "amendment_group_header",
    "amendment_group_title",
    "explanation",
    "explanation_article_header",
    "explanation_amendment_target_article_header",
    "explanation_amendment_item",
    "explanation_body",
    "enactment_tail",
    "annex_header",
    "annex",
    "unknown",
)

# The document-level keys every parsed element carries, in their order.
DOCUMENT_METADATA_KEYS = (
    "regulation_title",
    "regulation_number",
    "regulation_year",
    "regulation_is_amendment",
    "regulation_legislation_type",
    "regulation_legislation_sub_type",
    "regulation_about",
    "regulation_date",
    "regulation_enacted_on",
    "regulation_effective_date",
    "regulation_amends_regulations",
    "regulation_revokes_regulations",
    "regulation_legal_bases",
    "regulation_id",
    "version_tag",
)

FURNITURE_TAG = "unknown"
LOADED_DATETIME = "2026-01-01 00:00:00"
SOURCE_TYPE = "pdf"
FONT_COLOR = "#000000"

# A4 in points, as reportlab defines it.
PAGE_WIDTH = 595.2755905511812
PAGE_HEIGHT = 841.8897637795277
LEFT = 72.0
RIGHT = PAGE_WIDTH - 72.0
CONTENT_TOP = 84.0
CONTENT_BOTTOM = 770.0  # lowest baseline of a content line
LINE_SPACING = 1.2  # baseline distance inside an element, times the font size
GAP_AFTER = 6.0  # extra space after an element, on top of 0.3 times its font size

# Vertical extent of a line's box around its baseline, as MuPDF measures its base fonts.
ASCENDER = {"Helvetica": 1.075, "Helvetica-Bold": 1.07}
DESCENDER = {"Helvetica": -0.299, "Helvetica-Bold": -0.307}

REGULAR = "Helvetica"
BOLD = "Helvetica-Bold"

# Element styles: font, size, alignment and whether a long text may wrap.
STYLES = {
    "body": (REGULAR, 11, "left", True),
    "heading": (BOLD, 11, "center", False),
    "title": (BOLD, 13, "center", False),
    "center": (REGULAR, 11, "center", False),
    "right": (REGULAR, 11, "right", False),
    "catchword": (REGULAR, 10, "right", False),
    "image": (None, None, None, False),
}
HEADING_TAGS = frozenset({
    "chapter_header",
    "chapter_title",
    "part_header",
    "part_title",
    "paragraph_header",
    "paragraph_title",
    "subparagraph_header",
    "subparagraph_title",
    "article_header",
    "amendment_target_article_header",
    "amendment_group_header",
    "amendment_group_title",
    "explanation_article_header",
    "explanation_amendment_target_article_header",
    "annex_header",
})

# Running page furniture: font, size and baseline of each slot.
FURNITURE_SLOTS = {
    "header": (BOLD, 10, 42.0),
    "page-number": (REGULAR, 10, 60.0),
    "footer": (REGULAR, 8, 815.0),
}
CATCHWORD_BASELINE = 790.0
IMAGE_BOX = (LEFT, CONTENT_TOP, RIGHT, CONTENT_BOTTOM)


class SourceError(Exception):
    """A source text that does not follow the corpus format."""


def fail(path, line_number, message):
    raise SourceError(f"{path.name}:{line_number}: {message}")


# --- source parsing -------------------------------------------------------------------------

class Entry:
    """One element line of a source: its tags, style and text."""

    def __init__(self, tags, style, text, line_number):
        self.tags = tags
        self.style = style
        self.text = text
        self.line_number = line_number


class Directive:
    """One @ line of a source: a page break or a running furniture setting."""

    def __init__(self, name, value, line_number):
        self.name = name
        self.value = value
        self.line_number = line_number


class Document:
    def __init__(self, path, metadata, items):
        self.path = path
        self.name = path.stem
        self.metadata = metadata
        self.items = items

    @property
    def pdf_name(self):
        return self.name + ".pdf"


def parse_source(path):
    """Read one source text into a Document."""
    path = pathlib.Path(path)
    lines = path.read_text(encoding="utf-8").split("\n")
    numbered = [
        (number, line.rstrip())
        for number, line in enumerate(lines, start=1)
        if line.strip() and not line.lstrip().startswith("#")
    ]
    if not numbered or numbered[0][1] != "---":
        fail(path, numbered[0][0] if numbered else 1, "a source starts with a '---' metadata block")
    metadata = {}
    position = 1
    while True:
        if position >= len(numbered):
            fail(path, numbered[-1][0], "the metadata block is not closed with '---'")
        number, line = numbered[position]
        position += 1
        if line == "---":
            break
        key, separator, value = line.partition(":")
        key = key.strip()
        if not separator or key not in DOCUMENT_METADATA_KEYS:
            fail(path, number, f"unknown metadata key {key!r}")
        if key in metadata:
            fail(path, number, f"metadata key {key!r} given twice")
        try:
            metadata[key] = json.loads(value)
        except json.JSONDecodeError as error:
            fail(path, number, f"metadata value is not JSON: {error}")
    missing = [key for key in DOCUMENT_METADATA_KEYS if key not in metadata]
    if missing:
        fail(path, numbered[0][0], "metadata block lacks " + ", ".join(missing))
    metadata = {key: metadata[key] for key in DOCUMENT_METADATA_KEYS}

    items = []
    for number, line in numbered[position:]:
        if line.startswith("@"):
            name, _, value = line[1:].partition(" ")
            if name not in ("page", *FURNITURE_SLOTS):
                fail(path, number, f"unknown directive @{name}")
            if name == "page" and value.strip():
                fail(path, number, "@page takes no value")
            items.append(Directive(name, value.strip(), number))
            continue
        field, _, text = line.partition(" ")
        text = text.strip()
        tag_field, _, style = field.partition(":")
        tags = tag_field.split("+")
        for tag in tags:
            if tag not in REGULATION_STRUCTURES:
                fail(path, number, f"unknown structure tag {tag!r}")
        if not style:
            style = "heading" if tags[0] in HEADING_TAGS else "body"
        if style not in STYLES:
            fail(path, number, f"unknown style {style!r}")
        check_text(path, number, text)
        items.append(Entry(tags, style, text, number))
    return Document(path, metadata, items)


def check_text(path, number, text):
    if not text:
        fail(path, number, "an element needs a text")
    if "  " in text or "\t" in text:
        fail(path, number, "element texts use single spaces")
    for char in text:
        if char not in WIDTHS[REGULAR]:
            fail(path, number, f"character {char!r} is not in the font table")


# --- layout -----------------------------------------------------------------------------------

class Block:
    """One laid-out element: what the loader reads back as one text or image block."""

    def __init__(self, text, tags, font, size, lines, image=False):
        self.text = text
        self.tags = tags
        self.font = font
        self.size = size
        self.lines = lines  # (x, baseline, text) for text blocks
        self.image = image

    def bbox(self):
        if self.image:
            return IMAGE_BOX
        x0 = min(x for x, _, _ in self.lines)
        x1 = max(x + text_width(text, self.font, self.size) for x, _, text in self.lines)
        y0 = min(baseline for _, baseline, _ in self.lines) - ASCENDER[self.font] * self.size
        y1 = max(baseline for _, baseline, _ in self.lines) - DESCENDER[self.font] * self.size
        return (x0, y0, x1, y1)


class Page:
    def __init__(self, number):
        self.number = number
        self.furniture_top = []
        self.blocks = []
        self.furniture_bottom = []

    def all_blocks(self):
        return self.furniture_top + self.blocks + self.furniture_bottom


def text_width(text, font, size):
    return sum(WIDTHS[font][char] for char in text) * size / 1000


def wrap(text, font, size, width):
    lines = []
    current = ""
    for word in text.split(" "):
        candidate = word if not current else current + " " + word
        if current and text_width(candidate, font, size) > width:
            lines.append(current)
            current = word
        else:
            current = candidate
    lines.append(current)
    return lines


def aligned_x(text, font, size, alignment):
    if alignment == "left":
        return LEFT
    width = text_width(text, font, size)
    if alignment == "center":
        return (PAGE_WIDTH - width) / 2
    return RIGHT - width


def layout(document):
    """Lay a document out on pages; returns the list of Pages."""
    pages = []
    furniture = {slot: "" for slot in FURNITURE_SLOTS}
    state = {"page": None, "y": CONTENT_TOP, "break": False}

    def start_page(with_furniture):
        page = Page(len(pages) + 1)
        pages.append(page)
        if with_furniture:
            for slot, (font, size, baseline) in FURNITURE_SLOTS.items():
                template = furniture[slot]
                if not template:
                    continue
                text = template.replace("{n}", str(page.number))
                x = aligned_x(text, font, size, "center")
                block = Block(text, [FURNITURE_TAG], font, size, [(x, baseline, text)])
                (page.furniture_bottom if slot == "footer" else page.furniture_top).append(block)
        state["page"] = page
        state["y"] = CONTENT_TOP
        state["break"] = False
        return page

    for item in document.items:
        if isinstance(item, Directive):
            if item.name == "page":
                state["break"] = True
            else:
                furniture[item.name] = item.value
            continue
        font, size, alignment, wraps = STYLES[item.style]
        page = state["page"]
        if item.style == "image":
            start_page(with_furniture=False).blocks.append(
                Block(item.text, item.tags, None, None, [], image=True))
            state["break"] = True
            continue
        if item.style == "catchword":
            if page is None or state["break"] or any(
                    block.lines and block.lines[0][1] == CATCHWORD_BASELINE for block in page.blocks):
                fail(document.path, item.line_number,
                     "a catchword follows the content of its page and comes before its page break")
            x = aligned_x(item.text, font, size, alignment)
            page.blocks.append(Block(item.text, item.tags, font, size,
                                     [(x, CATCHWORD_BASELINE, item.text)]))
            state["break"] = True
            continue
        if wraps:
            texts = wrap(item.text, font, size, RIGHT - LEFT)
        else:
            texts = [item.text]
            if text_width(item.text, font, size) > RIGHT - LEFT:
                fail(document.path, item.line_number, f"text too wide for style {item.style!r}")
        step = LINE_SPACING * size
        height = size + (len(texts) - 1) * step
        if page is None or state["break"] or state["y"] + height > CONTENT_BOTTOM:
            page = start_page(with_furniture=True)
            if CONTENT_TOP + height > CONTENT_BOTTOM:
                fail(document.path, item.line_number, "element too long for one page")
        first_baseline = state["y"] + size
        lines = [
            (aligned_x(text, font, size, alignment), first_baseline + index * step, text)
            for index, text in enumerate(texts)
        ]
        page.blocks.append(Block(item.text, item.tags, font, size, lines))
        state["y"] = lines[-1][1] + 0.3 * size + GAP_AFTER
    return pages


# --- element lists ------------------------------------------------------------------------------

def coordinates(bbox):
    """PDF coordinates [left, right, bottom, top] of a top-left-origin box, rounded half to even."""
    x0, y0, x1, y1 = bbox
    return [round(x0), round(x1), round(y1), round(y0)]


def image_id(document, page):
    return f"image_{document.name}_p{page.number}"


def placeholder_png():
    """A small grey page scan: a deterministic 48 x 64 grey-scale PNG with a few text-like bars."""
    width, height = 48, 64
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter type: none
        for x in range(width):
            inked = 6 <= x < 42 and y % 6 in (2, 3) and 6 <= y < 58 and (x + y) % 11 != 0
            row.append(90 if inked else 235)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def build_elements(document, pages):
    """The loader's element dictionaries and, parallel to them, the expected tags."""
    elements = []
    expected = []
    layout_width = round(PAGE_WIDTH)
    layout_height = round(PAGE_HEIGHT)
    for page in pages:
        for block in page.all_blocks():
            metadata = {
                "source": document.pdf_name,
                "source_type": SOURCE_TYPE,
                "loaded_datetime": LOADED_DATETIME,
            }
            if block.image:
                media_id = image_id(document, page)
                metadata.update({
                    "coordinates": coordinates(block.bbox()),
                    "layout_width": layout_width,
                    "layout_height": layout_height,
                    "page_number": page.number,
                    "media": [{
                        "media_id": media_id,
                        "media_type": "image",
                        "media_content": base64.b64encode(placeholder_png()).decode("ascii"),
                        "media_content_type": "base64",
                    }],
                })
                elements.append({"text": f"[{media_id}]", "structure": "image", "metadata": metadata})
            else:
                metadata.update({
                    "font_size": block.size,
                    "font_family": block.font,
                    "font_color": FONT_COLOR,
                    "coordinates": coordinates(block.bbox()),
                    "links": [],
                    "layout_width": layout_width,
                    "layout_height": layout_height,
                    "page_number": page.number,
                    "sorted_element_format": [[block.size, block.font, FONT_COLOR]],
                })
                elements.append({"text": block.text, "structure": "uncategorized", "metadata": metadata})
            expected.append(list(block.tags))
    return elements, expected


def check_image_texts(document, pages):
    for page in pages:
        for block in page.blocks:
            if block.image and block.text != f"[{image_id(document, page)}]":
                raise SourceError(
                    f"{document.path.name}: the image on page {page.number} must read "
                    f"[{image_id(document, page)}]")


def dump_elements(elements):
    """One element per line inside a JSON array: compact and easy to diff."""
    lines = ["    " + json.dumps(element, ensure_ascii=False) for element in elements]
    return "[\n" + ",\n".join(lines) + "\n]\n"


def dump_expected(document, expected, page_count):
    metadata = json.dumps(document.metadata, indent=4, ensure_ascii=False).replace("\n", "\n    ")
    tags = ",\n".join("        " + json.dumps(entry) for entry in expected)
    return (
        "{\n"
        f"    \"source\": {json.dumps(document.pdf_name)},\n"
        f"    \"page_count\": {page_count},\n"
        f"    \"document_metadata\": {metadata},\n"
        "    \"regulation_structures\": [\n"
        f"{tags}\n"
        "    ]\n"
        "}\n"
    )


def build(path):
    """Lay out one source; returns (document, pages, elements JSON text, expected JSON text)."""
    document = parse_source(path)
    pages = layout(document)
    check_image_texts(document, pages)
    elements, expected = build_elements(document, pages)
    return document, pages, dump_elements(elements), dump_expected(document, expected, len(pages))


def generated_paths(name):
    return (GENERATED_DIR / f"{name}.elements.json", GENERATED_DIR / f"{name}.expected.json")


def source_paths(names=()):
    paths = sorted(SOURCE_DIR.glob("*" + SOURCE_SUFFIX))
    if names:
        wanted = set(names)
        paths = [path for path in paths if path.stem in wanted]
        unknown = wanted - {path.stem for path in paths}
        if unknown:
            raise SourceError("no source named " + ", ".join(sorted(unknown)))
    return paths


# --- PDF rendering and checking --------------------------------------------------------------------

def render_pdf(pages, path):
    """Draw the laid-out pages with reportlab; invariant mode keeps the bytes stable."""
    import io

    from reportlab.lib.utils import ImageReader
    from reportlab.pdfgen import canvas

    pdf = canvas.Canvas(str(path), pagesize=(PAGE_WIDTH, PAGE_HEIGHT), invariant=1,
                        pageCompression=1)
    pdf.setTitle(pathlib.Path(path).stem)
    pdf.setAuthor("vorn_tessary regulation corpus")
    pdf.setCreator("vorn_tessary regulation corpus")
    for page in pages:
        for block in page.all_blocks():
            if block.image:
                x0, y0, x1, y1 = IMAGE_BOX
                image = ImageReader(io.BytesIO(placeholder_png()))
                pdf.drawImage(image, x0, PAGE_HEIGHT - y1, width=x1 - x0, height=y1 - y0)
                continue
            pdf.setFont(block.font, block.size)
            for x, baseline, text in block.lines:
                pdf.drawString(x, PAGE_HEIGHT - baseline, text)
        pdf.showPage()
    pdf.save()


def check_pdf(path, elements):
    """Compare what PyMuPDF reads from a rendered PDF with an element list; returns problems."""
    import fitz

    problems = []
    read = []
    with fitz.open(str(path)) as pdf:
        for index, page in enumerate(pdf):
            for block in page.get_text("dict")["blocks"]:
                if "lines" in block:
                    text = ""
                    for line in block["lines"]:
                        line_text = "".join(span["text"] for span in line["spans"])
                        if text and not text[-1].isspace() and not line_text[:1].isspace():
                            text += " "
                        text += line_text
                    text = text.strip()
                    if text:
                        read.append((index + 1, text, block["bbox"]))
                else:
                    read.append((index + 1, None, block["bbox"]))
    if len(read) != len(elements):
        problems.append(f"{path.name}: {len(read)} blocks read, {len(elements)} elements expected")
    for (page_number, text, bbox), element in zip(read, elements):
        metadata = element["metadata"]
        where = f"{path.name} page {page_number}"
        if page_number != metadata["page_number"]:
            problems.append(f"{where}: block on page {page_number}, element on {metadata['page_number']}")
        if text is not None and text != element["text"]:
            problems.append(f"{where}: read {text!r}, expected {element['text']!r}")
        if text is None and element["structure"] != "image":
            problems.append(f"{where}: image block where {element['text']!r} was expected")
        got = [round(value) for value in (bbox[0], bbox[2], bbox[3], bbox[1])]
        if any(abs(a - b) > 1 for a, b in zip(got, metadata["coordinates"])):
            problems.append(f"{where}: {element['text'][:40]!r} at {got}, expected {metadata['coordinates']}")
    return problems


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("names", nargs="*", help="source names to build (default: all)")
    parser.add_argument("--pdf", metavar="DIR", help="also render the PDFs into DIR")
    parser.add_argument("--check", action="store_true",
                        help="compare the rendered PDFs with the element lists (needs PyMuPDF)")
    args = parser.parse_args(argv)
    if args.check and not args.pdf:
        parser.error("--check needs --pdf")
    try:
        paths = source_paths(args.names)
        GENERATED_DIR.mkdir(exist_ok=True)
        problems = []
        for path in paths:
            document, pages, elements_text, expected_text = build(path)
            elements_path, expected_path = generated_paths(document.name)
            elements_path.write_text(elements_text, encoding="utf-8")
            expected_path.write_text(expected_text, encoding="utf-8")
            print(f"{document.name}: {len(pages)} pages, {elements_text.count(chr(10)) - 2} elements")
            if args.pdf:
                pdf_dir = pathlib.Path(args.pdf)
                pdf_dir.mkdir(parents=True, exist_ok=True)
                pdf_path = pdf_dir / document.pdf_name
                render_pdf(pages, pdf_path)
                if args.check:
                    problems += check_pdf(pdf_path, json.loads(elements_text))
    except SourceError as error:
        print(error, file=sys.stderr)
        return 1
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
