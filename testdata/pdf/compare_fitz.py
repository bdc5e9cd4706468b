#!/usr/bin/python3
"""Compares MuPDFLoader and MuPDFSpanLoader with the same loading rules run
in Python over python3-fitz's "dict" text extraction (the same MuPDF), on the
fixtures of this folder and on any PDF files or folders given, and prints the
share of elements that agree.

    PYTHONPATH=build/python /usr/bin/python3 testdata/pdf/compare_fitz.py [PDF or folder ...]

The span texts on the fitz side are joined from the "rawdict" characters:
the binding builds "dict" texts through a raw-unicode-escape decode that
turns a "\\u" or "\\U" the page shows ("\\usepackage") into U+FFFD, which
our loaders do not copy (they keep every character the page shows).

Elements agree when their text, structure and metadata are equal, except
the load time and media content and ids (media must be present on both
sides): embedded images are redrawn by our own resampler. Links are matched
in the text's (unrotated) space on both sides.
"""
import base64
import os
import sys

import fitz

HERE = os.path.dirname(os.path.abspath(__file__))


def _round(v):
    return int(round(v))


def _coords(b):
    return [_round(b[0]), _round(b[2]), _round(b[3]), _round(b[1])]


def _base(source):
    return {"source": os.path.basename(source) if os.path.isfile(source) else source,
            "source_type": "pdf", "loaded_datetime": ""}


def _links(page):
    out = []
    for link in page.get_links():
        if link.get("uri"):
            out.append((fitz.Rect(link["from"]) * page.derotation_matrix, link["uri"]))
    return out


def _find_link(bbox, links):
    text = fitz.Rect(bbox)
    for i, (r, _) in enumerate(links):
        w, h = r.x1 - r.x0, r.y1 - r.y0
        shrunk = fitz.Rect(r.x0 + 0.1 * w, r.y0 + 0.1 * h, r.x1 - 0.1 * w, r.y1 - 0.1 * h)
        if shrunk.intersects(text):
            return i
    return None


def _media(content="fitz"):
    return {"media_id": "", "media_type": "image", "media_content": content,
            "media_content_type": "base64"}


def _image_element(block, page_idx, base, w, h):
    if not block["image"]:
        return None
    md = dict(base, coordinates=_coords(block["bbox"]), layout_width=w, layout_height=h,
              page_number=page_idx + 1, media=[_media()])
    return {"text": "[]", "structure": "image", "metadata": md}


def _page_element(page, page_number, base, dpi, structure):
    w, h = _round(page.rect.width), _round(page.rect.height)
    png = page.get_pixmap(matrix=fitz.Matrix(dpi / 72, dpi / 72)).tobytes("png")
    md = dict(base, media=[_media(base64.b64encode(png).decode())], coordinates=[0, w, h, 0],
              layout_width=w, layout_height=h, page_number=page_number)
    return {"text": "[]", "structure": structure, "metadata": md}


def _block_element(block, page_idx, base, w, h, links, markdown=True):
    text, styles, block_links = "", {}, []
    for line in block["lines"]:
        line_text = ""
        for span in line["spans"]:
            s = span["text"]
            hit = _find_link(span["bbox"], links)
            if hit is not None:
                uri = links.pop(hit)[1]
                if markdown:
                    s = "[" + s + "](" + uri + ")"
                block_links.append(uri)
            line_text += s
            style = (_round(span["size"]), span["font"], "#%06x" % span["color"])
            styles[style] = styles.get(style, 0) + len(span["text"])
        if text and not text[-1].isspace() and not line_text[:1].isspace():
            text += " "
        text += line_text
    text = text.strip()
    if not text:
        return None
    ordered = sorted(styles.items(), key=lambda kv: kv[1], reverse=True)
    size, font, color = ordered[0][0]
    md = dict(base, font_size=size, font_family=font, font_color=color,
              coordinates=_coords(block["bbox"]), links=block_links, layout_width=w,
              layout_height=h, page_number=page_idx + 1,
              sorted_element_format=[list(s) for s, _ in ordered])
    return {"text": text, "structure": "uncategorized", "metadata": md}


def _span_elements(block, page_idx, base, w, h, links, markdown=True):
    out = []
    for line in block["lines"]:
        for span in line["spans"]:
            text, span_links = span["text"], []
            hit = _find_link(span["bbox"], links)
            if hit is not None:
                uri = links.pop(hit)[1]
                if markdown:
                    text = "[" + text + "](" + uri + ")"
                span_links = [uri]
            md = dict(base, font_size=_round(span["size"]), font_family=span["font"],
                      font_color="#%06x" % span["color"], coordinates=_coords(span["bbox"]),
                      links=span_links, layout_width=w, layout_height=h,
                      page_number=page_idx + 1)
            out.append({"text": text, "structure": "uncategorized", "metadata": md})
    return out


def _blocks(page, chars_text=True):
    """The page's "dict" blocks, with each span's text as its characters
    when `chars_text`."""
    if not chars_text:
        return page.get_text("dict")["blocks"]
    blocks = page.get_text("rawdict")["blocks"]
    for block in blocks:
        for line in block.get("lines", ()):
            for span in line["spans"]:
                span["text"] = "".join(c["c"] for c in span.pop("chars"))
    return blocks


def fitz_elements(source, spans=False, fallback_to_image=True, page_dpi=150, chars_text=True):
    """The loader rules over python3-fitz: MuPDFLoader's elements, or
    MuPDFSpanLoader's when `spans`; with `chars_text` false over the "dict"
    texts, as a user of the binding reads them."""
    base = _base(source)
    doc = fitz.open(source, filetype="pdf")
    result = []
    for i, page in enumerate(doc):
        w, h = _round(page.rect.width), _round(page.rect.height)
        links = _links(page)
        elements = []
        for block in _blocks(page, chars_text):
            if "lines" in block:
                if spans:
                    elements += _span_elements(block, i, base, w, h, links)
                else:
                    e = _block_element(block, i, base, w, h, links)
                    if e:
                        elements.append(e)
            elif "image" in block:
                e = _image_element(block, i, base, w, h)
                if e:
                    elements.append(e)
        if not elements and fallback_to_image:
            elements = [_page_element(page, i + 1, base, page_dpi, "image")]
        result += elements
    return result


def comparable(element):
    md = dict(element["metadata"])
    md["loaded_datetime"] = ""
    if "media" in md:
        md["media"] = len(md["media"])
    text = element["text"] if element["structure"] == "uncategorized" else ""
    return text, element["structure"], md


def agreement(ours, theirs):
    agree = sum(comparable(a) == comparable(b) for a, b in zip(ours, theirs))
    return agree, max(len(ours), len(theirs))


def pdf_files(paths):
    for p in paths:
        if os.path.isdir(p):
            for root, _, files in os.walk(p):
                yield from sorted(os.path.join(root, f) for f in files
                                  if f.lower().endswith(".pdf"))
        else:
            yield p


def main(argv):
    from vorn_tessary.loader.pdf import MuPDFLoader, MuPDFSpanLoader

    fixtures = [os.path.join(HERE, f) for f in ("two_columns.pdf", "subset_truetype.pdf",
                                                "links.pdf", "image.pdf", "rotated.pdf",
                                                "font_names.pdf", "repeated_page.pdf",
                                                "zero_width_ends.pdf")]
    totals = {"blocks": [0, 0], "spans": [0, 0]}
    for path in list(fixtures) + list(pdf_files(argv)):
        row = []
        for name, loader, spans in (("blocks", MuPDFLoader(), False),
                                    ("spans", MuPDFSpanLoader(), True)):
            try:
                ours = loader.load(path)
            except Exception as e:  # noqa: BLE001 - reported per file
                row.append(f"{name}: ours failed ({type(e).__name__})")
                continue
            agree, total = agreement(ours, fitz_elements(path, spans=spans))
            totals[name][0] += agree
            totals[name][1] += total
            row.append(f"{name} {agree}/{total}")
        print(f"{os.path.basename(path)}: " + ", ".join(row))
    for name, (agree, total) in totals.items():
        share = agree / total if total else 1.0
        print(f"{name}: {agree} of {total} elements agree ({share:.2%})")


if __name__ == "__main__":
    main(sys.argv[1:])
