#!/usr/bin/python3
"""Report which regulation structure tags and legal-text pattern families the corpus exercises.

Every source under sources/ is laid out as generate.py lays it out. A structure tag counts as
covered when some element of some document carries it (a line whose element the parser splits
counts each of its tags). A pattern counts as exercised when it matches, in the way the regulation
pipeline applies it, at least one text of the corpus: an element text, a document's joined
content text (the element texts that are not page furniture, joined with line feeds, as the
metadata reader sees them), or a part of an element text cut out the way the pipeline cuts it
(the words after an amendment verb, the text around a regulation citation). A family counts as
covered when every one of its patterns is exercised.

Usage:
    coverage.py          print the report; exit status 1 when a tag or a pattern is not covered
"""

import re
import sys
from collections import Counter

import generate

I = re.IGNORECASE
S = re.DOTALL

# Pieces shared by several patterns.
NUMBER_VOCAB = "|".join([
    "satu", "dua", "tiga", "empat", "lima", "enam", "tujuh", "delapan", "sembilan", "sepuluh",
    "sebelas", "duabelas", "tigabelas", "empatbelas", "limabelas", "enambelas", "tujuhbelas",
    "delapanbelas", "sembilanbelas", "belas", "puluh",
])
# Possessive repetitions are written as atomic groups, (?>(?:...)*) for (?:...)*+: the same
# meaning, and the form this Python's re module gets right.
ORDINAL_NUMBER_WORD = r"(?:ke)?(?:" + NUMBER_VOCAB + r")(?>(?:\s+(?:" + NUMBER_VOCAB + r")\b)*)"
ORDINAL_WORD = "(?:pertama|" + ORDINAL_NUMBER_WORD + ")"
ARTICLE_HEADER_CORE = r"Pasal\s*(\d+[A-Z]?)"
ARTICLE_ROMAN_CORE = r"Pasal\s+([IVXLCDM]+)"
STRUCTURAL_KEYWORD = (
    r"(?:BAB\s+[IVXLCDM]+(?-i:[A-Z])?|Bagian\s+" + ORDINAL_WORD
    + r"(?:\s+(?-i:[A-Z]))?|Subparagraf(?:\s+(?-i:[A-Z]))?|Paragraf\s+\d+(?-i:[A-Z])?)"
)
SUB_POINT_MARKER = r"(?:[a-z]+[.)]|\d+\))"
DASHES = "-\u2013\u2014\u2212"
PAGE_NUMBER = "[" + DASHES + r"]\s*\d+\s*[" + DASHES + "]"
PREVIEW_BRACKETED_NUMBER = r"\(\d+[a-z]?\)?"
PREVIEW_MARKER = r"(?:\(\d+[a-z]?(?:\) ?| )|(?:\d+\.|[IVXLCDM]+\.|[A-Za-z]\.) ?)"
PREVIEW_WORD = r"[^\W\d_][\w/-]*"
PREVIEW_NUMBER = r"(?:Rp ?)?\d+(?:[.,]\d+)*(?: \([^\W\d_]+(?: [^\W\d_]+){0,3}\))?"
ANNEX_NUMBER = r"(?P<number>(?:[IVXLCDM]+|\d+)(?:\.[A-Za-z0-9]+)?)\b"
ANNEX_NON_HEADING_FOLLOWER = "INI|YANG|SEBAGAIMANA|MERUPAKAN"
DIRECTIVE_LEAD_WORDS = r"(?:Ketentuan|Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul|Penjelasan|Lampiran)"
GROUP_REFERENCE = (
    r"(?:BAB\s+(?P<chapter>[IVXLCDM]+)|Bagian\s+(?P<part>" + ORDINAL_WORD
    + r")|Subparagraf\s+(?P<subparagraph>\d+)|Paragraf\s+(?P<paragraph>\d+))\b"
)
NOMOR_TAHUN_QUALIFIER = r"(?:\s+[A-Za-z]{2,4}\.)?"
TITLE_START = "UNDANG-UNDANG|PERATURAN|SURAT EDARAN|KEPUTUSAN|INSTRUKSI MENTERI|INSTRUKSI PRESIDEN"
TITLE_STOP = "DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN|PRESIDEN REPUBLIK INDONESIA,"
CITED_TYPE = r"(?:Peraturan|Undang-Undang|Keputusan|Instruksi|Surat\s+Edaran|Ketetapan)"
CITED_NUMBER = r"(?:[A-Z]+[-.])?\d+(?:\s*/\s*[\w.]+)*"
REVOCATION_ITEM_OPENER = "(?:" + CITED_TYPE + "|Paragraf|Subparagraf|Lampiran|Bab|Bagian|Pasal)"
SCOPE_UNIT = (
    r"(?:Pasal\s+(?P<pasal_num>\d+[A-Z]?|[IVXLCDM]+)|ayat\s*\(\s*\d+\s*\)|huruf\s+[A-Za-z]{1,3}"
    r"|angka\s+(?:\d+|[IVXLCDM]+)|(?P<scope_anchor>Subbagian|Subparagraf|Bagian|Bab|Paragraf|Lampiran)"
    r"(?:\s+(?:Ke\w+|[IVXLCDM]+|\d+))?)"
)
DATE_FORMULA = (
    r"[ \t]+di[ \t]+(?!dalam\b)[^\r\n]+?(?:\r?\n[ \t]*){0,2}pada[ \t]+tanggal (\d{1,2}) (\w+) (\d{4})"
)


def formula(verb):
    return re.compile(r"(?m)(?:^|[.;][ \t]+)[ \t]*" + verb + DATE_FORMULA, I)


REGULATION_CITATION_RE = re.compile(
    r"\b(?P<type>" + CITED_TYPE + r"[\w\s-]{0,120}?)\s+Nomor\s+(?P<number>" + CITED_NUMBER + ")"
    + NOMOR_TAHUN_QUALIFIER + r"(?:\s+Tahun\s+(?P<year>\d{4}))?", I)
AMENDMENT_OPERATION_RE = re.compile(r"\b(diubah|disisipkan|ditambahkan|dihapus)\b", I)
REVOCATION_SCOPE_UNIT_RE = re.compile(SCOPE_UNIT + "$", I)
CITATION_ARTICLE_RE = re.compile(r"\bPasal\s+(\d+[A-Z]?)(?!\s+ayat\b)", I)


# Where a pattern is applied. Each scope maps one document to the texts it offers.
def element_texts(document):
    return document["texts"]


def document_text(document):
    return ["\n".join(document["content_texts"])]


def naming_clauses(document):
    """The words after the operation verb of each text that holds one."""
    clauses = []
    for text in document["texts"]:
        verb = AMENDMENT_OPERATION_RE.search(text)
        if verb:
            clauses.append(text[verb.end():])
    return clauses


def before_citations(document):
    """The text of an element before each regulation citation in it, trailing space removed."""
    return [text[:match.start()].rstrip()
            for text in document["texts"] for match in REGULATION_CITATION_RE.finditer(text)]


def after_citations(document):
    """The text of an element after each regulation citation, leading spaces, commas and semicolons removed."""
    return [text[match.end():].lstrip(" ,;")
            for text in document["texts"] for match in REGULATION_CITATION_RE.finditer(text)]


def locator_walk(document):
    """The shorter and shorter texts left while provision units are cut off the end of the text
    before a citation, as the scope test walks back over a run of units and connectors."""
    tails = []
    for text in before_citations(document):
        unit = REVOCATION_SCOPE_UNIT_RE.search(text)
        while text and unit and unit.end() == len(text):
            text = text[:unit.start()].rstrip()
            tails.append(text)
            unit = REVOCATION_SCOPE_UNIT_RE.search(text)
    return tails


def before_article_citations(document):
    return [text[:match.start()]
            for text in document["texts"] for match in CITATION_ARTICLE_RE.finditer(text)]


def pattern(name, regex, flags=0, scope=element_texts, mode="match"):
    return (name, re.compile(regex, flags) if isinstance(regex, str) else regex, scope, mode)


def running_furniture(document):
    """Running page furniture: the same line, digits aside, on at least three pages and at least
    half of a document's pages (the furniture marker's page thresholds)."""
    pages = document["page_count"]
    needed = max(3, -(-pages // 2))
    seen = {}
    for text, page in document["furniture"]:
        seen.setdefault(re.sub(r"\d+", "#", text.lower()), set()).add(page)
    return [key for key, on in seen.items() if len(on) >= needed]


PATTERN_FAMILIES = {
    "article headers": [
        pattern("ARTICLE_HEADER_RE", "^" + ARTICLE_HEADER_CORE + "$"),
        pattern("ARTICLE_HEADER_LEAD_RE", "^" + ARTICLE_HEADER_CORE + r"\b"),
        pattern("ARTICLE_HEADER_PREFIX_RE", "^" + ARTICLE_HEADER_CORE
                + r"\b(?!\s+(?:ayat|huruf|angka)\b|[.;,…]|\s+[.;,…]|\s+\.{2,}|\s+[a-z])"),
        pattern("ARTICLE_SPLIT_RE", r"(?m)(?=^Pasal\s+\d+[A-Z]?(?!\s+ayat)\b)", mode="search"),
        pattern("ARTICLE_STRUCTURAL_TRAILING_RE", "(?P<title>" + STRUCTURAL_KEYWORD
                + r"(?P<title_body>(?:\s.*?\S)?))\s+(?P<pasal>Pasal[ \t]+\d+[A-Z]?)", I | S),
        pattern("ARTICLE_ROMAN_RE", "^" + ARTICLE_ROMAN_CORE + "$"),
    ],
    "elucidation items": [
        pattern("EXPLANATION_AMENDMENT_ITEM_RE", r"^Pasal\s+([IVXLCDM]+)\s+Angka\s+(\d+)$", I),
        pattern("EXPLANATION_NUMBER_RE", r"^Angka\s+(\d+)[\s.]*$"),
        pattern("EXPLANATION_NUMBER_PREFIX_RE", r"^Angka\s+(\d+)[\s.]*([^\s.].*)$", S),
    ],
    "hierarchy headers": [
        pattern("CHAPTER_RE", r"^BAB\s+([IVXLCDM]+)(?:\s+(.+))?"),
        pattern("PART_RE", r"^Bagian\s+(?P<part_number>" + ORDINAL_WORD
                + r")(?:\s+(?!(?-i:[a-z]))(?P<title>.+))?$", I),
        pattern("PARAGRAPH_RE", r"^Paragraf\s+(\d+)(?:\s+(\S.*))?$"),
        pattern("SUBPARAGRAPH_RE", r"^Subparagraf\s+(\d+)(?:\s+(\S.*))?$"),
    ],
    "official memorandum": [
        pattern("OFFICIAL_MEMORANDUM_TITLE_RE", r"^SURAT EDARAN\b.*NOMOR", I | S),
        pattern("OFFICIAL_MEMORANDUM_POINT_HEADER_RE", r"^(\d+)\.\s"),
        pattern("OFFICIAL_MEMORANDUM_SUB_POINT_HEADER_RE", "^" + SUB_POINT_MARKER + r"\s"),
        pattern("OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE",
                r";\s*(?:dan|atau)\s+(?=" + SUB_POINT_MARKER + r"\s)", I, mode="search"),
        pattern("OFFICIAL_MEMORANDUM_CLOSING_RE", r"^Demikian\b", I),
    ],
    "decision": [
        pattern("DECISION_DECLARATION_RE", r"^MEMUTUSKAN[\s:]*$", I),
        pattern("DECISION_CLAUSE_HEADER_RE", r"^(?:Menetapkan\s*:\s*)?(?P<clause_number>" + ORDINAL_WORD
                + r")(?:\s*:.*)?$", I | S),
    ],
    "instruction": [
        pattern("INSTRUCTION_DECLARATION_RE", r"(?:meng|di)instruksikan\s*:\s*$", I, mode="search"),
        pattern("INSTRUCTION_HEADER_RE", r"^(?:UNTUK\s+)?(?P<instruction_number>" + ORDINAL_WORD
                + r")(?:\s*:.*)?$", I | S),
    ],
    "page numbers and mastheads": [
        pattern("PAGE_NUMBER_BOILERPLATE_RE", PAGE_NUMBER, mode="fullmatch"),
        pattern("LEADING_PAGE_NUMBER_RE", "^" + PAGE_NUMBER + r"\s*"),
        pattern("PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE",
                r"PRESIDEN\s+REPUBLIK\s+INDONESIA(?:\s+" + PAGE_NUMBER + ")?", mode="fullmatch"),
        pattern("SCANNER_WATERMARK_BOILERPLATE_RE", r"(?:Scanned|Digitised|Digitized|Dipindai)\s+"
                r"(?:by|with|using|dengan|oleh)\s+[a-z][\w.\- ]{0,24}", I, mode="fullmatch"),
        pattern("SK_NUMBER_BOILERPLATE_RE", r"SK ?No\.? ?\d+ ?[A-Z]?\.?", I, mode="fullmatch"),
        pattern("PAGE_SK_STAMP_RE", r"^SK No \d+ A$", I),
        pattern("IMAGE_PLACEHOLDER_ELEMENT_RE", r"^\[image_[^\]]+\]$"),
    ],
    "next-page catchword": [
        pattern("NEXT_PAGE_PREVIEW_BOILERPLATE_RE", PREVIEW_MARKER + "?(?:" + PREVIEW_WORD + "|" + PREVIEW_NUMBER
                + r")(?: [^\W_][\w/-]*| ?" + PREVIEW_BRACKETED_NUMBER + r")? ?:? ?(?:\. ?\. ?\.|…)",
                mode="fullmatch"),
    ],
    "running page furniture": [
        pattern("PAGE_FURNITURE_DIGIT_RUN_RE", r"\d+", mode="search"),
        pattern("PAGE_FURNITURE_EXCLUDED_RE", r"^(?:SALINAN\s+)?(?:LAMPIRAN|PENJELASAN|BAB|Pasal|Bagian"
                r"|Paragraf|Subparagraf|Angka|Ayat|Huruf)\b", I),
        ("PAGE_FURNITURE_MIN_PAGES and PAGE_FURNITURE_MIN_PAGE_SHARE", None, running_furniture, "check"),
    ],
    "list shape": [
        pattern("DISTRIBUTION_LIST_RE", r"^Tembusan\b", I),
        pattern("PREAMBLE_LIST_RE", r"^(?:Kepada(?:\s+Yth\.?)?|Yth\.|Mengingat)\s*:?\s*(?=\d+\.\s|$)", I),
    ],
    "elucidation": [
        pattern("EXPLANATION_RE", r"^PENJELASAN\b"),
        pattern("PASAL_DEMI_PASAL_RE", r"PASAL\s+DEMI\s+PASAL", I, mode="search"),
    ],
    "annex headings": [
        pattern("ANNEX_HEADING_RE", r"^(?:SALINAN\s+)?LAMPIRAN(?:\s+" + ANNEX_NUMBER + r")?\s*$", I),
        pattern("ANNEX_REFERENCE_HEADING_RE", r"^(?:SALINAN\s+)?LAMPIRAN(?:\s+" + ANNEX_NUMBER
                + r")?\s+(?:PERATURAN|UNDANG-UNDANG|KEPUTUSAN|INSTRUKSI|SURAT\s+EDARAN|KETETAPAN)\b.*\bNOMOR\b",
                I | S),
        pattern("ANNEX_BARE_HEADING_LINE_RE", r"^(?:SALINAN\s+)?LAMPIRAN(?:\s+" + ANNEX_NUMBER + r")?\s*$"),
        pattern("ANNEX_SALINAN_ONLY_RE", r"^SALINAN\s*$", I),
        pattern("ANNEX_LOOSE_HEADING_RE", r"^(?:SALINAN\s+)?LAMPIRAN\b(?>(?:\s+" + ANNEX_NUMBER + r")?)(?!\s+(?:"
                + ANNEX_NON_HEADING_FOLLOWER + r")\b)(?!$)", I),
    ],
    "enactment tail": [
        pattern("CLOSING_START_RE", r"^Agar setiap orang mengetahuinya", I),
        pattern("ENACTMENT_START_RE", r"^(Agar setiap orang mengetahuinya|Ditetapkan di|Dikeluarkan di"
                r"|Diundangkan di)", I),
        pattern("GAZETTE_HEADER_START_RE", r"^LEMBARAN NEGARA"),
    ],
    "amendment items and directives": [
        pattern("AMENDMENT_ITEM_RE", r"^(\d+)\."),
        pattern("AMENDMENT_OPERATION_RE", AMENDMENT_OPERATION_RE, mode="search"),
        pattern("AMENDMENT_DIRECTIVE_LEAD_RE", r"^\d+\.[\s.]*" + DIRECTIVE_LEAD_WORDS + r"\b"),
        pattern("AMENDMENT_DIRECTIVE_LEAD_UNNUMBERED_RE", "^" + DIRECTIVE_LEAD_WORDS + r"\b"),
        pattern("AMENDMENT_DIRECTIVE_SUBJECT_RE", r"\bPasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b|\bBAB\s+[IVXLCDM]+\b"
                r"|\b(?:Bagian|Subbagian)\s+(?:Ke\w+|[IVXLCDM]+|\d+)\b|\b(?:Paragraf|Subparagraf)\s+\d+\b",
                I, mode="search"),
        pattern("GROUP_INSERT_KIND_RE", r"^\s*\d+\s*(?:\([^)]*\)\s*)?(?:Bagian|BAB|Paragraf)\b", I,
                scope=naming_clauses),
        pattern("AMENDMENT_GROUP_SUBJECT_RE", r"^\d+\.[\s.]*Judul\s+" + GROUP_REFERENCE, I),
        pattern("AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE", r"^Judul\s+" + GROUP_REFERENCE, I),
        pattern("AMENDMENT_GROUP_LOCATIVE_RE", r"\bdalam\s+" + GROUP_REFERENCE, I, mode="search"),
        pattern("DIRECTIVE_GROUP_SUBJECT_RE", r"^\s*(?:\d+\.\s*)?(?:Ketentuan\s+)?(?:Bagian|BAB|Bab|Paragraf|Judul)\b"),
        pattern("TETAP_ONLY_ITEM_RE", r"^(\d+)\.[^.]*\btetap\b", I),
        pattern("TARGET_ARTICLE_RE", r"\bPasal\s+(\d+[A-Z]?)\b", mode="search"),
    ],
    "omnibus container directive": [
        pattern("AMENDMENT_CONTAINER_LEAD_RE", r"^(?:Pasal|Bagian|BAB|Bab|Paragraf|Di\s*antara|Setelah|Judul"
                r"|Penjelasan|Lampiran)\b|\b(?:Beberapa\s+ketentuan|Ketentuan)\b", I, mode="search"),
        pattern("AMENDMENT_CONTAINER_CITATION_RE", r"(?:Undang\s*-\s*Undang|Peraturan|Instruksi|Keputusan)"
                r"[^:]*?Nomor\s+\S+\s+Tahun\s+\d{4}", I, mode="search"),
        pattern("AMENDMENT_CONTAINER_TAIL_RE", r"\b(?:diubah|dihapus|disisipkan|ditambahkan)\b"
                r"(?:[^:]*?\bsebagai\s+berikut\b)?\s*:\s*$", I, mode="search"),
    ],
    "inserted section headers": [
        pattern("INSERT_SECTION_HEADER_RES[0]", r"^Bagian\s+(?:Ke\w+|Pertama)\b"),
        pattern("INSERT_SECTION_HEADER_RES[1]", r"^BAB\s+[IVXLCDM]+[A-Z]?\b"),
        pattern("INSERT_SECTION_HEADER_RES[2]", r"^Paragraf\s+\d+[A-Z]?\b"),
    ],
    "regulation number": [
        pattern("STATE_GAZETTE_CONTEXT_RE", r"(LEMBARAN NEGARA|TAMBAHAN LEMBARAN NEGARA)", I, mode="search"),
        pattern("COURT_CONTEXT_RE", r"\b(Putusan|Mahkamah)\b", I, mode="search"),
        pattern("STATE_GAZETTE_DECLARATION_RE", r"LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*TAHUN\s*[0-9]{4}"
                r"\s*NOMOR\s*[0-9]+\b|TAMBAHAN\s*LEMBARAN\s*NEGARA\s*REPUBLIK\s*INDONESIA\s*NOMOR\s*[0-9]+\b",
                mode="search"),
        pattern("REGULATION_NUMBER_RE", r"NOMOR(?:\s*:\s*|\s+)((?:[A-Z]+\s*-\s*)?\d+(?:\s*/\s*[\w.]+)*)", I,
                mode="search"),
        pattern("NOMOR_TAHUN_ALPHA_RE", r"NOMOR\s+(?-i:([A-Z]{1,5}\.?\s+\d+[A-Z]?))\s+TAHUN\s+(\d{4})", I,
                mode="search"),
        pattern("NOMOR_TAHUN_ROMAN_RE", r"NOMOR\s+(?-i:([IVXLCDM]+))\s+TAHUN\s+(\d{4})", I, mode="search"),
        pattern("NOMOR_TAHUN_RE", r"NOMOR\s+(\d+)" + NOMOR_TAHUN_QUALIFIER + r"\s+TAHUN\s+(\d{4})", I,
                mode="search"),
        pattern("YEAR_RE", r"\b(20\d{2}|19\d{2})\b", mode="search"),
        pattern("LEGISLATION_TYPE_FROM_NUMBER_RE", r"/([A-Z]+)\.", I, mode="search"),
    ],
    "title, subject, amendment status and legal bases": [
        pattern("REGULATION_TITLE_RE", "(?:" + TITLE_START + ")(?:(?!" + TITLE_STOP + ").)+", I | S,
                scope=document_text, mode="search"),
        pattern("TENTANG_RE", r"(?i)TENTANG\s+((?:(?!" + TITLE_STOP + r")[\s\S])+)", scope=document_text,
                mode="search"),
        pattern("AMENDMENT_SUBJECT_RE", r"^\s*PERUBAHAN(?:\s+\w+){0,2}?\s+ATAS\b", I),
        pattern("RATIFICATION_RE", r"^\s*PENETAPAN\b.*MENJADI\s+UNDANG", I),
        pattern("LEGAL_BASIS_BLOCK_RE", r"(?i)Mengingat\s*:\s*((?:(?!MEMUTUSKAN)[\s\S])+)", scope=document_text,
                mode="search"),
        pattern("LEGAL_BASIS_ITEM_SPLIT_RE", r"(?m)(?=^\d+\.\s)", scope=document_text, mode="search"),
    ],
    "revocation": [
        pattern("REVOCATION_INDICATOR_RE", r"dicabut\s+dan\s+dinyatakan\s+tidak\s+berlaku", I,
                scope=document_text, mode="search"),
        pattern("REGULATION_CITATION_RE", REGULATION_CITATION_RE, scope=document_text, mode="search"),
        pattern("REVOCATION_ITEM_SPLIT_RE", r"(?m)(?:^|(?<=[:;])\s*)([a-z]+)[.)]\s+" + REVOCATION_ITEM_OPENER + r"\b",
                I, scope=document_text, mode="search"),
        pattern("REVOCATION_SCOPE_UNIT_RE", REVOCATION_SCOPE_UNIT_RE, scope=before_citations, mode="search"),
        pattern("REVOCATION_SCOPE_UNIT_LEADING_RE", SCOPE_UNIT, I, scope=after_citations),
        pattern("REVOCATION_SCOPE_CONNECTOR_RE", r"(?:sampai\s+dengan|dan\s*/\s*atau|serta|\bdan\b|,|;)$", I,
                scope=locator_walk, mode="search"),
        pattern("REVOCATION_ARBITRARY_SCOPE_RE", r"Pasal\s+(?:\d+[A-Z]?|[IVXLCDM]+)\b.*\bsepanjang\b"
                r"|,\s*sepanjang\b", I, scope=after_citations, mode="search"),
    ],
    "amendment declaration and payload": [
        pattern("AMENDMENT_DECLARATION_RE", r"(?P<opener>beberapa\s+ketentuan\s+dalam)|(?P<verb>(?m:^)[ \t]*"
                r"mengubah\s+(?=" + CITED_TYPE + "))", I, scope=document_text, mode="search"),
        pattern("AMENDMENT_QUOTED_ITEM_RE", r"(?m)^\s*\d+\.\s", scope=document_text, mode="search"),
        pattern("AMENDMENT_ROMAN_ARTICLE_BOUND_RE", "(?m)^" + ARTICLE_ROMAN_CORE + r"\s*$", scope=document_text,
                mode="search"),
    ],
    "dates": [
        pattern("DITETAPKAN_RE", formula("Ditetapkan"), scope=document_text, mode="search"),
        pattern("DISAHKAN_RE", formula("Disahkan"), scope=document_text, mode="search"),
        pattern("DIUNDANGKAN_RE", formula("Diundangkan"), scope=document_text, mode="search"),
        pattern("ISSUANCE_RE", formula("Dikeluarkan"), scope=document_text, mode="search"),
        pattern("EFFECTIVE_DATE_RE", r"(?:mulai|ini) berlaku pada tanggal (?:(\d{1,2}) (\w+) (\d{4})"
                r"|(diundangkan)|(ditetapkan|dikeluarkan))", I, scope=document_text, mode="search"),
    ],
    "clauses and citations": [
        pattern("CLAUSE_SPLIT_RE", r"(?m)^(\(\d+[a-z]?\))\s*"),
        pattern("CITATION_ARTICLE_CLAUSE_RE", r"\bPasal\s+(\d+[A-Z]?)\s+ayat\s+\((\d+[a-z]?)\)", I, mode="search"),
        pattern("CITATION_ARTICLE_RE", CITATION_ARTICLE_RE, mode="search"),
        pattern("CITATION_CLAUSE_ONLY_RE", r"\bayat\s+\((\d+[a-z]?)\)", I, mode="search"),
        pattern("CITATION_COORDINATED_CLAUSE_RE", r"(?:dan|,|atau|serta)\s+ayat\s+\((\d+[a-z]?)\)", I,
                mode="search"),
        pattern("ARTICLE_KEYWORD_RE", r"\bPasal\b", I, mode="search"),
        pattern("CITATION_TAX_TERM_PREFIX_RE", r"\b(?:PPh|Pajak\s+Penghasilan)\s+$", I,
                scope=before_article_citations, mode="search"),
    ],
}


def load_corpus(paths=None):
    """Lay out every source; returns one summary per document."""
    documents = []
    for path in paths if paths is not None else generate.source_paths():
        document = generate.parse_source(path)
        pages = generate.layout(document)
        texts, content_texts, furniture, tags = [], [], [], []
        for page in pages:
            for block in page.all_blocks():
                texts.append(block.text)
                tags.extend(block.tags)
                if block.tags == [generate.FURNITURE_TAG]:
                    furniture.append((block.text, page.number))
                else:
                    content_texts.append(block.text)
        documents.append({
            "name": document.name,
            "page_count": len(pages),
            "texts": texts,
            "content_texts": content_texts,
            "furniture": furniture,
            "tags": tags,
        })
    return documents


def hits(entry, documents):
    """How many texts of the corpus the pattern matches."""
    _, regex, scope, mode = entry
    count = 0
    for document in documents:
        if mode == "check":
            count += len(scope(document))
            continue
        apply = getattr(regex, mode)
        count += sum(1 for text in scope(document) if apply(text))
    return count


def measure(documents):
    """Tag counts, the documents each tag occurs in, and the hit count of every pattern."""
    tag_counts = Counter()
    tag_documents = {}
    for document in documents:
        for tag in document["tags"]:
            tag_counts[tag] += 1
            tag_documents.setdefault(tag, set()).add(document["name"])
    pattern_hits = {
        family: [(entry[0], hits(entry, documents)) for entry in entries]
        for family, entries in PATTERN_FAMILIES.items()
    }
    return tag_counts, tag_documents, pattern_hits


def gaps(documents):
    """The structure tags and the (family, pattern) pairs that the corpus leaves uncovered."""
    tag_counts, _, pattern_hits = measure(documents)
    missing_tags = [tag for tag in generate.REGULATION_STRUCTURES if not tag_counts[tag]]
    missing_patterns = [(family, name) for family, results in pattern_hits.items()
                        for name, count in results if not count]
    return missing_tags, missing_patterns


def main():
    documents = load_corpus()
    tag_counts, tag_documents, pattern_hits = measure(documents)
    missing_tags, missing_patterns = gaps(documents)
    tags = generate.REGULATION_STRUCTURES
    print(f"{len(documents)} documents, {sum(len(d['texts']) for d in documents)} elements")
    print(f"Structure tags: {len(tags) - len(missing_tags)} of {len(tags)} covered")
    for tag in tags:
        print(f"  {tag:<45} {tag_counts[tag]:>5} elements in {len(tag_documents.get(tag, ())):>2} documents")
    families_covered = sum(1 for results in pattern_hits.values() if all(count for _, count in results))
    pattern_total = sum(len(results) for results in pattern_hits.values())
    print(f"Pattern families: {families_covered} of {len(pattern_hits)} covered "
          f"({pattern_total - len(missing_patterns)} of {pattern_total} patterns exercised)")
    for family, results in pattern_hits.items():
        status = "covered" if all(count for _, count in results) else "NOT COVERED"
        print(f"  {family}: {status}")
        for name, count in results:
            print(f"    {name:<55} {count:>5}")
    for tag in missing_tags:
        print(f"missing structure tag: {tag}", file=sys.stderr)
    for family, name in missing_patterns:
        print(f"missing pattern: {family} / {name}", file=sys.stderr)
    return 1 if missing_tags or missing_patterns else 0


if __name__ == "__main__":
    sys.exit(main())
