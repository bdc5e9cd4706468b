"""Regulation parsing primitives over 10,000 pages of regulation-style text:
ours against the same patterns and algorithms run with Python's `re`.

    PYTHONPATH=build/python /usr/bin/python3 bench/id_regulation_primitives.py [pages]

Three stages, each checked for equal answers, then timed in paired rounds
(bench/paired.py, one core):
page furniture (boilerplate test and running-furniture marking), pre-split
(article boundaries and bare annex headings), matchers (article, annex,
elucidation, enactment and amendment-directive matchers on every text).
Both sides run on one thread of one process (pin it with taskset -c N for a
one-core figure); the peer is Python's re itself, and the run stops if the
pattern constants are anything else.
"""
import math
import re
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402

from vorn_tessary.parser.id_regulation import parser_utils as ours
from vorn_tessary.utils.id_regulation import constants as C

PAGES = int(sys.argv[1]) if len(sys.argv) > 1 else 10_000
REPEATS = 5
ONE = "1 thread, 1 process"


def make_document(pages):
    """Deterministic regulation-style elements: body paragraphs, fused
    article blocks, headings, annexes, page numbers, a masthead and a
    publisher footer on every page."""
    elements = []
    article = 1
    for page in range(1, pages + 1):
        def add(text, top):
            elements.append({"text": text, "structure": "paragraph",
                             "metadata": {"page_number": page, "coordinates": [72, 520, top + 12, top]}})
        add("PRESIDEN REPUBLIK INDONESIA", 20.0)
        add(f"- {page} -", 40.0)
        if page % 9 == 0:
            add(f"BAB {['I', 'II', 'III', 'IV'][page % 4]} KETENTUAN UMUM Pasal {article}", 80.0)
            article += 1
        add(f"Pasal {article}\n(1) Setiap orang wajib memenuhi ketentuan sebagaimana dimaksud dalam "
            f"Pasal {article - 1} ayat (2).\nPasal {article + 1}\n(1) Menteri menetapkan pedoman.", 120.0)
        article += 2
        add(f"{page % 7 + 1}. Ketentuan Pasal {page} diubah sehingga berbunyi sebagai berikut:", 300.0)
        add("a. menyampaikan laporan kepada Menteri; dan b. melaksanakan pengawasan.", 340.0)
        if page % 50 == 0:
            add("Ditetapkan di Jakarta\nLAMPIRAN I\nFORMULIR PERMOHONAN", 400.0)
        add(f"Pasal {article} . . .", 760.0)
        add(f"www.jdih.example.go.id edisi {2000 + page % 20}", 790.0 + (page % 3) * 0.5)
    return elements


# ---------------------------------------------------------------------------
# The peer: the same primitives written with Python's re over the same texts.

def peer_is_page_boilerplate(text):
    normalised = " ".join(text.split())
    if not normalised:
        return False
    return any(p.fullmatch(normalised) for p in (
        C.PAGE_NUMBER_BOILERPLATE_RE, C.PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE, C.SCANNER_WATERMARK_BOILERPLATE_RE,
        C.SK_NUMBER_BOILERPLATE_RE, C.NEXT_PAGE_PREVIEW_BOILERPLATE_RE))


def peer_page_number(v):
    if isinstance(v, bool):
        return None
    if isinstance(v, str):
        try:
            f = float(v)
        except ValueError:
            return None
        return int(f) if math.isfinite(f) and f.is_integer() else None
    if isinstance(v, float):
        return int(v) if math.isfinite(v) and v.is_integer() else None
    try:
        return int(v)
    except (TypeError, ValueError):
        return None


def peer_position(element):
    meta = element.get("metadata") or {}
    page = peer_page_number(meta.get("page_number"))
    coords = meta.get("coordinates")
    if not page or not isinstance(coords, list) or len(coords) != 4:
        return None
    if any(isinstance(c, bool) or not isinstance(c, (int, float)) for c in coords):
        return None
    return page, float(min(coords[2], coords[3])), float(max(coords[2], coords[3]))


def peer_key(element):
    text = " ".join((element.get("text") or "").split())
    if C.IMAGE_PLACEHOLDER_ELEMENT_RE.fullmatch(text):
        left, right, bottom, top = element["metadata"]["coordinates"]
        return f"image:{round(abs(right - left) / 10)}x{round(abs(bottom - top) / 10)}"
    if not text or len(text) > 200 or C.PAGE_FURNITURE_EXCLUDED_RE.match(text):
        return None
    return "text:" + C.PAGE_FURNITURE_DIGIT_RUN_RE.sub("#", text.lower())


def peer_band(occurrences, tolerance):
    occurrences = sorted(occurrences, key=lambda o: o[1])
    counts, start, best = {}, 0, (0, 0, 0)
    for end, occ in enumerate(occurrences):
        counts[occ[0]] = counts.get(occ[0], 0) + 1
        while occ[1] - occurrences[start][1] > tolerance:
            page = occurrences[start][0]
            counts[page] -= 1
            if not counts[page]:
                del counts[page]
            start += 1
        if len(counts) > best[0]:
            best = (len(counts), start, end + 1)
    return occurrences[best[1]:best[2]]


def peer_mark_furniture(elements):
    pages, height, groups = set(), 0.0, {}
    for index, element in enumerate(elements):
        page = peer_page_number((element.get("metadata") or {}).get("page_number"))
        if page:
            pages.add(page)
        position = peer_position(element)
        if position is None:
            continue
        height = max(height, position[2])
        key = peer_key(element)
        if key is not None:
            groups.setdefault(key, []).append((position[0], position[1], index))
    minimum = max(3, math.ceil(0.5 * len(pages)))
    if len(pages) < 3 or height <= 0:
        return elements
    flagged = set()
    for occurrences in groups.values():
        distinct = len({o[0] for o in occurrences})
        if distinct < minimum or len(occurrences) > 1.5 * distinct:
            continue
        band = peer_band(occurrences, 0.03 * height)
        if len({o[0] for o in band}) >= minimum:
            flagged.update(o[2] for o in band)
    if not flagged:
        return elements
    out = list(elements)
    for index in flagged:
        out[index] = dict(elements[index], metadata={**(elements[index].get("metadata") or {}),
                                                     C.PAGE_FURNITURE_METADATA_KEY: True})
    return out


def peer_structural_trailing(text):
    m = C.ARTICLE_STRUCTURAL_TRAILING_RE.match(text)
    if not m:
        return None
    words = [w for w in m.group("title_body").split() if w[0].isalpha()]
    if words and 2 * sum(w[0].isupper() for w in words) < len(words):
        return None
    return m


def peer_piece(element, text):
    return dict(element, metadata=dict(element.get("metadata") or {}), text=text)


def peer_presplit_articles(elements):
    out = []
    for element in elements:
        text = element.get("text") or ""
        pieces = [p.strip() for p in C.ARTICLE_SPLIT_RE.split(text) if p.strip()]
        if len(pieces) <= 1:
            whole = text.strip()
            m = peer_structural_trailing(whole)
            if m:
                pieces = [m.group("title").strip(), whole[m.start("pasal"):].strip()]
        if len(pieces) <= 1:
            out.append(element)
        else:
            out.extend(peer_piece(element, p) for p in pieces)
    return out


def peer_split_annex(text):
    lines = text.splitlines()
    if len(lines) < 2:
        return [text]
    for i, line in enumerate(lines):
        if C.ANNEX_BARE_HEADING_LINE_RE.match(line.strip()):
            break
    else:
        return [text]
    prefix, heading, suffix = "\n".join(lines[:i]).strip(), lines[i].strip(), "\n".join(lines[i + 1:]).strip()
    if not prefix or C.ANNEX_SALINAN_ONLY_RE.match(prefix):
        parts = ["\n".join(p for p in (prefix, heading) if p)]
    else:
        parts = [prefix, heading]
    if suffix:
        parts.extend(peer_split_annex(suffix))
    return parts if len(parts) >= 2 else [text]


def peer_presplit_annexes(elements):
    out = []
    for element in elements:
        parts = peer_split_annex(element.get("text") or "")
        if len(parts) < 2:
            out.append(element)
        else:
            out.extend(peer_piece(element, p) for p in parts)
    return out


def peer_match_annex_heading(text):
    stripped = text.strip()
    candidates = [stripped]
    rest = C.LEADING_PAGE_NUMBER_RE.sub("", stripped, count=1).strip()
    if rest and rest != stripped:
        candidates.append(rest)
    for candidate in candidates:
        m = C.ANNEX_HEADING_RE.match(candidate) or C.ANNEX_REFERENCE_HEADING_RE.match(candidate)
        if m:
            return m
    return None


def peer_matchers(texts):
    out = []
    for t in texts:
        article = C.ARTICLE_HEADER_RE.match(t) or C.ARTICLE_HEADER_PREFIX_RE.match(t)
        annex = peer_match_annex_heading(t)
        out.append((
            article.group(1) if article else None,
            bool(article or C.ARTICLE_ROMAN_RE.match(t)),
            annex.group("number") if annex else None,
            bool(C.ENACTMENT_START_RE.match(t) or C.GAZETTE_HEADER_START_RE.match(t)),
            bool(C.AMENDMENT_ITEM_RE.match(t) and C.AMENDMENT_DIRECTIVE_LEAD_RE.match(t)),
            peer_is_page_boilerplate(t),
        ))
    return out


def our_matchers(texts):
    out = []
    for t in texts:
        article = ours.match_article_header(t)
        annex = ours.match_annex_heading(t)
        out.append((
            article.group(1) if article else None,
            ours.is_regulation_article_header(t),
            annex.group("number") if annex else None,
            ours.is_enactment_tail_start(t),
            ours.match_amendment_directive(t) is not None,
            ours.is_page_boilerplate(t),
        ))
    return out


def main():
    peer_patterns = [v for k, v in vars(C).items() if k.endswith("_RE")]
    if not peer_patterns or not all(isinstance(p, re.Pattern) for p in peer_patterns):
        sys.exit("benchmark peer missing: the regulation pattern constants are not compiled with Python's re")
    elements = make_document(PAGES)
    texts = [e["text"].strip() for e in elements]
    stages = [
        ("page furniture", lambda: ours.mark_repeated_page_furniture(elements),
         lambda: peer_mark_furniture(elements)),
        ("pre-split", lambda: ours.presplit_at_annex_headings(ours.presplit_at_article_boundaries(elements)),
         lambda: peer_presplit_annexes(peer_presplit_articles(elements))),
        ("matchers", lambda: our_matchers(texts), lambda: peer_matchers(texts)),
    ]
    print(f"{PAGES} pages, {len(elements)} elements")
    for name, our_fn, peer_fn in stages:
        assert our_fn() == peer_fn(), f"{name}: answers differ"
        with one_core():
            r = paired_ratios(our_fn, peer_fn, REPEATS)
        print(report(f"{name}: ours ({ONE}) vs re ({ONE}), one core", r))


if __name__ == "__main__":
    main()
