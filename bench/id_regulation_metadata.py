"""Regulation metadata extraction over the test corpus repeated 1,000 times:
ours against the same extraction written with Python's `re`.

    PYTHONPATH=build/python /usr/bin/python3 bench/id_regulation_metadata.py [repeats]

The document texts are built once (pre-split, page furniture left out, as the
parser joins them); both sides then read every document's metadata record.
The records are compared first; then one thread against one process, and a
thread per core (ours releases the GIL) against a process per core.
"""
import concurrent.futures
import datetime
import json
import multiprocessing
import os
import pathlib
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from paired import one_core, paired_ratios, report  # noqa: E402

from vorn_tessary.parser.id_regulation import parser_utils as pu
from vorn_tessary.parser.id_regulation.metadata_extractor import extract_regulation_metadata
from vorn_tessary.utils.id_regulation import constants as C

REPEATS = int(sys.argv[1]) if len(sys.argv) > 1 else 1000
CORPUS = pathlib.Path(__file__).resolve().parent.parent / "testdata" / "regulation" / "generated"


def corpus_texts():
    docs = []
    for path in sorted(CORPUS.glob("*.elements.json")):
        elements = json.loads(path.read_text(encoding="utf-8"))
        elements = pu.presplit_at_annex_headings(pu.presplit_at_article_boundaries(elements))
        elements = pu.mark_repeated_page_furniture(elements)
        text = "\n".join(e.get("text") or "" for e in elements if not pu.is_page_boilerplate_element(e))
        docs.append((path.name.replace(".elements.json", ".pdf"), text))
    return docs


# ---------------------------------------------------------------------------
# The peer: the same extraction with Python's re and the same patterns.

KEYWORD_RULES = [("SURAT EDARAN", "SE"), ("PERATURAN OTORITAS JASA KEUANGAN", "POJK"),
                 ("PERATURAN BANK INDONESIA", "PBI"), ("PERATURAN ANGGOTA DEWAN GUBERNUR", "PADG"),
                 ("PERATURAN MENTERI", "Permen"), ("BADAN PENYELENGGARA JAMINAN SOSIAL", "PerBPJS"),
                 ("PERATURAN DIREKTUR JENDERAL", "Perdirjen"),
                 ("PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG", "Perppu"), ("PERATURAN PEMERINTAH", "PP"),
                 ("PERATURAN PRESIDEN", "Perpres"), ("KEPUTUSAN", "Kep"), ("INSTRUKSI PRESIDEN", "Inpres"),
                 ("INSTRUKSI MENTERI", "Inmen"), ("UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA", "UUD"),
                 ("UNDANG-UNDANG DASAR", "UUD"), ("UNDANG-UNDANG", "UU")]
TYPE_WORDS = r"(?:Peraturan|Undang-Undang|Keputusan|Instruksi|Surat\s+Edaran|Ketetapan)"
CITATION = re.compile(
    r"\b(?P<type>" + TYPE_WORDS + r"(?:(?!(?<!Pengganti)\s+" + TYPE_WORDS + r"\b)[\w\s-]){0,120}?)\s+Nomor\s+"
    r"(?P<number>(?:[A-Z]+[-.])?\d+(?:\s*/\s*[\w.]+)*)(?:\s+[A-Za-z]{2,4}\.)?(?:\s+Tahun\s+(?P<year>\d{4}))?", re.I)
SUB_TYPE_REST = re.compile(r"\s*(.*?)\s*(?=\bREPUBLIK\s+INDONESIA\b|\bRI\b|\bNOMOR\b|\bTENTANG\b|$)")
ARTICLE_BOUND = re.compile(r"(?m)^Pasal\s*(\d+[A-Z]?)\s*$")
CLAUSE_BOUNDARY = re.compile(r"(?m)^[ \t]*\(\d+[a-z]?\)[ \t]|(?<=[^\W\d_]{2})\.\s+(?=[A-Z])|(?<=\))\.\s+(?=[A-Z(])")
PREAMBLE = re.compile("DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN")
MONTHS = dict(C.MONTH_ID)


def earliest(text):
    best, pos = "UNKNOWN", len(text)
    for keyword, code in KEYWORD_RULES:
        at = text.find(keyword)
        if at != -1 and at < pos:
            best, pos = code, at
    return best


def before_preamble(header):
    m = PREAMBLE.search(header)
    return header[:m.start()] if m else header


def sub_type(code, text):
    variants = [k for k, c in KEYWORD_RULES if c == code]
    if not variants:
        return None
    header = re.sub(r"\s+", " ", before_preamble(text[:2000].upper()))
    for k in variants:
        at = header.find(k)
        if at != -1:
            rest = SUB_TYPE_REST.match(header, at + len(k)).group(1).strip(" :,-")
            if rest.startswith(("ATAS ", "TENTANG ", "NOMOR ")) or any(ch.isdigit() for ch in rest):
                return None
            return rest if rest and len(rest) <= 80 else None
    return None


def build_id(code, number, year, sub=None):
    if code == "UUD" and year:
        return f"UUD {year}"
    if number == "UNKNOWN" or code == "UNKNOWN" or not year:
        return None
    prefix = f"{code} {sub}" if code in ("Permen", "Inmen", "PerBPJS") and sub else code
    return f"{prefix} {number}" if "/" in number else f"{prefix} {number}/{year}"


def reference(text):
    code = earliest(re.sub(r"-\s+", "-", text.upper()))
    if code == "UNKNOWN":
        return None
    m = C.NOMOR_TAHUN_RE.search(text)
    if m:
        number, year = m.group(1), int(m.group(2))
    else:
        y = C.YEAR_RE.search(text)
        if not y:
            return None
        number, year = "UNKNOWN", int(y.group(1))
    return build_id(code, number, year, sub_type(code, text))


def from_citation(m):
    code = earliest(re.sub(r"-\s+", "-", m.group("type").upper()))
    if code == "UNKNOWN":
        return None
    number = re.sub(r"\s+", "", m.group("number"))
    if m.group("year"):
        year = int(m.group("year")) if C.YEAR_RE.fullmatch(m.group("year")) else 0
    else:
        last = number.rsplit("/", 1)[-1]
        year = int(last) if C.YEAR_RE.fullmatch(last) else 0
    return build_id(code, number, year, sub_type(code, m.group("type")))


def synthesize(text):
    found = [m for m in (p.search(text) for p in (C.NOMOR_TAHUN_RE, C.NOMOR_TAHUN_ALPHA_RE, C.NOMOR_TAHUN_ROMAN_RE))
             if m]
    if not found:
        return None
    m = min(found, key=lambda m: m.start())
    return re.sub(r"\s+", " ", m.group(1)) + "/" + m.group(2)


def heading(raw):
    lines = raw.split("\n")
    for i, line in enumerate(lines):
        t = line.strip()
        if t and t != t.upper():
            raw = "\n".join(lines[:i])
            break
    return re.sub(r"\s+", " ", raw).rstrip(" :,-").strip()


def id_date(day, month, year):
    n = MONTHS.get(month.lower())
    try:
        return datetime.date(int(year), n, int(day)) if n else None
    except ValueError:
        return None


def body_spans(text, is_amendment):
    if not is_amendment:
        return []
    heads = [(m.start(), m.group(1).upper() == "I") for m in C.AMENDMENT_ROMAN_ARTICLE_BOUND_RE.finditer(text)]
    spans = []
    for i, (start, first) in enumerate(heads):
        if first:
            spans.append((start, next((s for s, f in heads[i + 1:] if not f), len(text))))
    return spans


def unstructured_window(preceding):
    lines = preceding.split("\n")
    window, found = "", False
    for count in range(1, len(lines) + 1):
        if found and not CITATION.search(lines[-count]):
            break
        if not found and count > 6:
            break
        window = "\n".join(lines[-count:])
        found = CITATION.search(window) is not None
    return window


def scoped_before(pre):
    tail = pre.rstrip()
    if not tail:
        return False
    if C.REVOCATION_ARBITRARY_SCOPE_RE.search(tail):
        return True
    seen = False
    while tail:
        m = C.REVOCATION_SCOPE_UNIT_RE.search(tail)
        if m and m.end() == len(tail):
            seen = seen or m.group("pasal_num") is not None or m.group("scope_anchor") is not None
            tail = tail[:m.start()].rstrip()
            continue
        m = C.REVOCATION_SCOPE_CONNECTOR_RE.search(tail)
        if m and m.end() == len(tail):
            tail = tail[:m.start()].rstrip()
            continue
        break
    return seen


def scoped_after(post):
    if C.REVOCATION_ARBITRARY_SCOPE_RE.search(post):
        return True
    m = C.REVOCATION_SCOPE_UNIT_LEADING_RE.match(post.lstrip(" ,;"))
    return bool(m and m.group("pasal_num"))


def revoked(text):
    ids, floor = [], 0
    for m in C.REVOCATION_INDICATOR_RE.finditer(text):
        preceding = text[floor:m.start()]
        heads = list(ARTICLE_BOUND.finditer(preceding))
        window = preceding[heads[-1].end():] if heads else unstructured_window(preceding)
        cuts = list(CLAUSE_BOUNDARY.finditer(window))
        window = window[cuts[-1].end():] if cuts else window
        bounds = [0] + [s.start() for s in C.REVOCATION_ITEM_SPLIT_RE.finditer(window)] + [len(window)]
        for a, b in zip(bounds, bounds[1:]):
            item = window[a:b]
            c = CITATION.search(item)
            if c and not scoped_before(item[:c.start()]) and not scoped_after(item[c.end():]):
                rid = from_citation(c)
                if rid and rid not in ids:
                    ids.append(rid)
        floor = m.end()
    return ids


def peer_extract(full_text, pdf_path):
    head = full_text[:3000]
    m = C.REGULATION_TITLE_RE.search(head)
    title = heading(m.group(0)) if m else pathlib.Path(pdf_path).stem
    candidates = []
    for n in C.REGULATION_NUMBER_RE.finditer(full_text[:10000]):
        number = re.sub(r"\s+", "", n.group(1))
        context = full_text[max(0, n.start() - 120):n.start()]
        if "/" in number and not C.STATE_GAZETTE_CONTEXT_RE.search(context) and not C.COURT_CONTEXT_RE.search(context):
            candidates.append(number)
    t = C.REGULATION_NUMBER_RE.search(title)
    title_number = re.sub(r"\s+", "", t.group(1)) if t else None
    title_number = title_number if title_number and "/" in title_number else None
    number = (title_number or synthesize(full_text[:1000]) or (candidates[0] if candidates else None)
              or synthesize(head) or "UNKNOWN")
    y = C.YEAR_RE.search(number) or C.YEAR_RE.search(full_text[:500])
    year = int(y.group(1)) if y else 0
    m = C.TENTANG_RE.search(head)
    about = heading(m.group(1)) if m else ""
    is_amendment = not C.RATIFICATION_RE.match(about) and bool(C.AMENDMENT_SUBJECT_RE.match(about))
    spans = body_spans(full_text, is_amendment)
    stripped, cursor = [], 0
    for start, end in spans:
        stripped.append(full_text[cursor:start] if start > cursor else "")
        cursor = end
    revokes = revoked("".join(stripped) + full_text[cursor:] if spans else full_text)
    code_match = C.LEGISLATION_TYPE_FROM_NUMBER_RE.search(number)
    code = {"POJK": "POJK", "PBI": "PBI", "SEOJK": "SE"}.get(code_match.group(1).upper() if code_match else "")
    if not code:
        header = C.STATE_GAZETTE_DECLARATION_RE.sub(" ", before_preamble(full_text[:2000].upper()))
        nomor = header.find("NOMOR")
        code = (earliest(header[:nomor]) if nomor != -1
                else "UUD" if re.match(r"^\s*UNDANG-UNDANG DASAR", header, re.I) else "UNKNOWN")
    sub = sub_type(code, full_text)
    payloads = []
    for start, end in spans:
        q = C.AMENDMENT_QUOTED_ITEM_RE.search(full_text, start, end)
        if q:
            payloads.append((q.start(), end))
    amends = []
    for d in C.AMENDMENT_DECLARATION_RE.finditer(full_text):
        if d.group("verb") and any(s <= d.start() < e for s, e in payloads):
            continue
        c = CITATION.search(full_text[d.end():d.end() + 160])
        rid = from_citation(c) if c else None
        if rid and rid not in amends:
            amends.append(rid)
    if not amends and is_amendment and code != "UNKNOWN":
        derived = candidates[1] if len(candidates) >= 2 else synthesize(about)
        if derived:
            amends = [(f"{code} {sub}" if code in ("Permen", "Inmen", "PerBPJS") and sub else code) + " " + derived]
    tail = full_text[-5000:]
    signing = enacted = None
    for p in (C.DITETAPKAN_RE, C.DISAHKAN_RE, C.ISSUANCE_RE):
        d = p.search(tail) or p.search(full_text)
        if d:
            signing = id_date(*d.groups())
            break
    d = C.DIUNDANGKAN_RE.search(tail) or C.DIUNDANGKAN_RE.search(full_text)
    enacted = id_date(*d.groups()) if d else None
    in_tail, in_full = C.EFFECTIVE_DATE_RE.findall(tail), C.EFFECTIVE_DATE_RE.findall(full_text)
    effective = None
    for candidates_ in ([c for c in in_tail if not c[4]], [c for c in in_full if not c[4]], in_tail, in_full):
        if candidates_:
            last = candidates_[-1]
            effective = signing if last[4] else enacted if last[3] else id_date(*last[:3])
            break
    bases = []
    b = C.LEGAL_BASIS_BLOCK_RE.search(full_text)
    if b:
        for item in C.LEGAL_BASIS_ITEM_SPLIT_RE.split(re.sub(r"(?m)^[ \t]+", "", b.group(1))):
            rid = reference(item.strip()) if item.strip() else None
            if rid and rid not in bases:
                bases.append(rid)
    tag = next((d.isoformat() for d in (effective, enacted, signing) if d), str(year) if year else None)
    return {"regulation_title": title, "regulation_number": number, "regulation_year": year,
            "regulation_is_amendment": is_amendment, "regulation_legislation_type": code,
            "regulation_legislation_sub_type": sub, "regulation_about": about,
            "regulation_date": signing and signing.isoformat(), "regulation_enacted_on": enacted and enacted.isoformat(),
            "regulation_effective_date": effective and effective.isoformat(),
            "regulation_amends_regulations": amends, "regulation_revokes_regulations": revokes,
            "regulation_legal_bases": bases, "regulation_id": build_id(code, number, year, sub), "version_tag": tag}


def ours_extract(full_text, pdf_path):
    return pu.build_document_metadata(extract_regulation_metadata(full_text, pdf_path))


def run(fn, docs):
    return [fn(text, name) for name, text in docs]


def peer_chunk(docs):
    return run(peer_extract, docs)


def main():
    docs = corpus_texts()
    ours, peer = run(ours_extract, docs), run(peer_extract, docs)
    for (name, _), a, b in zip(docs, ours, peer):
        assert dict(a) == b, (name, a, b)
    work = docs * REPEATS
    n = len(work)
    cores = len(os.sched_getaffinity(0))
    with one_core():
        r = paired_ratios(lambda: run(ours_extract, work), lambda: run(peer_extract, work), 3)
    print(report(f"metadata of {n} documents, ours 1 thread vs Python re 1 process, one core", r))
    slices = [work[i::cores] for i in range(cores)]
    with concurrent.futures.ThreadPoolExecutor(cores) as threads, multiprocessing.Pool(cores) as procs:
        procs.map(peer_chunk, [s[:1] for s in slices])  # workers up before timing
        r = paired_ratios(lambda: list(threads.map(lambda s: run(ours_extract, s), slices)),
                          lambda: procs.map(peer_chunk, slices), 3)
    print(report(f"metadata of {n} documents, ours {cores} threads vs Python re {cores} processes", r))


if __name__ == "__main__":
    main()
