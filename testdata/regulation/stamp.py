#!/usr/bin/python3
"""Stamp the corpus element lists the way the regulation structure parser does.

The article groupers and the regulation chunker read what the parser writes into every
element's metadata: the structure tag, the per-element structural keys (hierarchy numbers and
titles, article number, amendment item, operation and target, amended regulation, annex number)
and the fifteen document-level keys. This script writes that metadata from the corpus's own
expectations, so the chunking stages can be tested on parser-shaped input without running the
parser:

* the tag of each element is its expected tag (an element the parser splits becomes one element
  per tag, cut where the next piece begins);
* the structural keys follow the hierarchy, amendment and elucidation state of the walk, read
  from the element texts with a few plain patterns;
* the document-level keys are the expected document metadata.

stamped/<name>.elements.json is the result, one element per line.

Usage:
    stamp.py            rewrite stamped/ from generated/
    stamp.py NAME ...   restrict to the named documents
"""

import json
import pathlib
import re
import sys

CORPUS_DIR = pathlib.Path(__file__).resolve().parent
GENERATED_DIR = CORPUS_DIR / "generated"
STAMPED_DIR = CORPUS_DIR / "stamped"

HIERARCHY = ("chapter", "part", "paragraph", "subparagraph")
ORDINALS = {"kesatu": 1, "pertama": 1, "kedua": 2, "ketiga": 3, "keempat": 4, "kelima": 5,
            "keenam": 6, "ketujuh": 7, "kedelapan": 8, "kesembilan": 9, "kesepuluh": 10}
OPERATIONS = {"diubah": "update", "disisipkan": "insert", "ditambahkan": "insert",
              "dihapus": "delete"}
REGULATION_TYPES = {"Undang-Undang": "UU", "Peraturan Pemerintah": "PP",
                    "Peraturan Presiden": "Perpres"}
TAIL_TAGS = {"enactment_tail", "annex_header", "annex"}
EXPLANATION_TAGS = {"explanation", "explanation_article_header",
                    "explanation_amendment_target_article_header", "explanation_amendment_item",
                    "explanation_body"}
# Where the second piece of an element the parser splits begins.
PIECE_START = {"article_header": r"\bPasal\s+\d", "point_header": r"\s[a-z]\.\s"}

HEADER_RE = {
    "chapter": re.compile(r"^BAB\s+([IVXLCDM]+[A-Z]?)\b\s*(.*)$"),
    "part": re.compile(r"^Bagian\s+(\S+)\s*(.*)$"),
    "paragraph": re.compile(r"^Paragraf\s+(\d+[A-Z]?)\s*(.*)$"),
    "subparagraph": re.compile(r"^Subparagraf\s+(\d+[A-Z]?)\s*(.*)$"),
}
ARTICLE_RE = re.compile(r"^Pasal\s+(\d+[A-Z]?|[IVXLCDM]+)\b")
ITEM_RE = re.compile(r"^(\d+)\.\s")
TARGET_RE = re.compile(r"Pasal\s+(\d+[A-Z]?)")
CLAUSE_OF_ARTICLE_RE = re.compile(r"\bayat\s+\(\d+[a-z]?\)\s+Pasal\b")
VERB_RE = re.compile(r"\b(diubah|disisipkan|ditambahkan|dihapus)\b")
CONTAINER_RE = re.compile(r"^Beberapa ketentuan dalam (Undang-Undang|Peraturan Pemerintah|"
                          r"Peraturan Presiden) Nomor (\d+) Tahun (\d{4})\b.*diubah sebagai berikut")
GROUP_HEADER_RE = re.compile(r"^(BAB|Bagian|Paragraf|Subparagraf)\s+(\S+)")
PARENT_CHAPTER_RE = re.compile(r"\bdalam\s+BAB\s+([IVXLCDM]+[A-Z]?)\b", re.I)
ROMAN_MARKER_RE = re.compile(r"^Pasal\s+([IVXLCDM]+)\b")
ANGKA_RE = re.compile(r"\bAngka\s+(\d+)\b(?:\s+Pasal\s+(\d+[A-Z]?)\s+\S)?")
ANNEX_RE = re.compile(r"^LAMPIRAN\s+([IVXLCDM]+|\d+)\b")


def number_of(word):
    """A part number as the parser writes it: the ordinal's value as text."""
    value = ORDINALS.get(word.lower())
    return str(value) if value else word


class Walk:
    def __init__(self, document):
        self.document = document
        self.is_amendment = bool(document["regulation_is_amendment"])
        amends = document["regulation_amends_regulations"]
        self.document_amends = amends[0] if len(amends) == 1 else None
        self.hier = {f"{level}_{kind}": None for level in HIERARCHY for kind in ("number", "title")}
        self.article = None
        self.container = None
        self.container_regulations = {}
        self.item = self.operation = self.target = None
        self.group = {}
        self.reached_explanation = False
        self.expl = {"host": None, "item": None, "target": None, "inline": False, "article": None}
        self.annex = None

    def reset_item(self):
        self.item = self.operation = self.target = None
        self.group = {}

    def close_container(self):
        self.container = None
        self.reset_item()

    def see(self, tag, text):
        if tag == "chapter_header" or tag == "part_header" or tag == "paragraph_header" \
                or tag == "subparagraph_header":
            level = tag.split("_")[0]
            match = HEADER_RE[level].match(text)
            number = match.group(1) if match else None
            if level == "part" and number:
                number = number_of(number)
            for inner in HIERARCHY[HIERARCHY.index(level):]:
                self.hier[f"{inner}_number"] = self.hier[f"{inner}_title"] = None
            self.hier[f"{level}_number"] = number
            self.hier[f"{level}_title"] = (match.group(2) or None) if match else None
            if not self.is_amendment:
                self.close_container()
        elif tag in ("chapter_title", "part_title", "paragraph_title", "subparagraph_title"):
            key = tag.replace("_title", "") + "_title"
            self.hier[key] = f"{self.hier[key]} {text}" if self.hier[key] else text
        elif tag == "article_header":
            match = ARTICLE_RE.match(text)
            self.article = match.group(1) if match else None
            self.close_container()
            if self.is_amendment and self.article == "I":
                self.container = "I"
                self.container_regulations["I"] = self.document_amends
        elif tag == "body" and not self.is_amendment and self.container is None:
            match = CONTAINER_RE.match(text)
            if match:
                self.container = self.article
                kind = REGULATION_TYPES[match.group(1)]
                self.container_regulations[self.article] = f"{kind} {match.group(2)}/{match.group(3)}"
        elif tag == "amendment_item_directive":
            self.reset_item()
            match = ITEM_RE.match(text)
            self.item = int(match.group(1)) if match else None
            verb = VERB_RE.search(text)
            self.operation = OPERATIONS[verb.group(1)] if verb else None
            if self.operation == "delete" and CLAUSE_OF_ARTICLE_RE.search(text):
                self.operation = "update"  # a clause repealed amends its article
            targets = TARGET_RE.findall(text)
            self.target = targets[-1] if targets else None
            parent = PARENT_CHAPTER_RE.search(text)
            self.parent_chapter = parent.group(1) if parent else None
        elif tag == "amendment_item_skipped":
            match = ITEM_RE.match(text)
            if match:
                self.reset_item()
                self.item = int(match.group(1))
                targets = TARGET_RE.findall(text)
                self.target = targets[-1] if targets else None
        elif tag == "amendment_target_article_header":
            match = ARTICLE_RE.match(text)
            self.target = match.group(1) if match else None
        elif tag == "amendment_group_header":
            match = GROUP_HEADER_RE.match(text)
            level = {"BAB": "chapter", "Bagian": "part", "Paragraf": "paragraph",
                     "Subparagraf": "subparagraph"}[match.group(1)]
            number = number_of(match.group(2)) if level == "part" else match.group(2)
            self.group = {"level": level, "number": number, "title": None,
                          "parent_chapter": getattr(self, "parent_chapter", None) if level != "chapter" else None}
        elif tag == "amendment_group_title" and self.group:
            title = self.group["title"]
            self.group["title"] = f"{title} {text}" if title else text
        elif tag in EXPLANATION_TAGS:
            if not self.reached_explanation:
                self.reached_explanation = True
                self.close_container()
            self.see_explanation(tag, text)
        elif tag == "annex_header":
            match = ANNEX_RE.match(text)
            self.annex = match.group(1) if match else None

    def see_explanation(self, tag, text):
        expl = self.expl
        if tag == "explanation_article_header":
            match = ARTICLE_RE.match(text)
            expl["article"] = match.group(1) if match else None
            expl["host"] = expl["article"] if expl["article"] in self.container_regulations else None
            expl["item"] = expl["target"] = None
            expl["inline"] = False
        elif tag == "explanation_amendment_item":
            roman = ROMAN_MARKER_RE.match(text)
            if roman:
                expl["host"] = expl["article"] = roman.group(1)
            angka = ANGKA_RE.search(text)
            expl["item"] = int(angka.group(1)) if angka else None
            expl["target"] = angka.group(2) if angka and angka.group(2) else None
            expl["inline"] = bool(angka and angka.group(2))
        elif tag == "explanation_amendment_target_article_header":
            match = ARTICLE_RE.match(text)
            expl["target"] = match.group(1) if match else None
            expl["inline"] = False

    def tags(self, tag):
        """The per-element keys of the element just seen, in the parser's order."""
        in_explanation = self.reached_explanation
        tail = tag in TAIL_TAGS
        outside_hierarchy = in_explanation or tail
        in_scope = self.is_amendment or self.container is not None or self.expl["host"] is not None
        out = {"regulation_structure": tag}
        for key, value in self.hier.items():
            out[f"regulation_{key}"] = None if outside_hierarchy else value
        if tail:
            article = None
        elif in_explanation:
            article = self.expl["article"]
        else:
            article = self.article
        out["regulation_article_number"] = article
        item = operation = target = regulation = None
        inline = False
        group = {}
        if in_scope and not tail:
            operation = self.operation
            if in_explanation:
                item, target, inline, host = (self.expl["item"], self.expl["target"],
                                              self.expl["inline"], self.expl["host"])
            else:
                item, target, host = self.item, self.target, self.container
                group = self.group
            regulation = self.container_regulations.get(host) if host is not None else None
        out["regulation_amendment_item_number"] = item
        out["regulation_amendment_item_inline_body"] = inline
        out["regulation_amendment_operation"] = operation
        out["regulation_amendment_target"] = target
        out["regulation_amendment_group_level"] = group.get("level")
        out["regulation_amendment_group_number"] = group.get("number")
        out["regulation_amendment_group_title"] = group.get("title")
        out["regulation_amendment_group_parent_chapter_number"] = group.get("parent_chapter")
        out["regulation_amendment_group_parent_part_number"] = None
        out["regulation_amendment_group_parent_paragraph_number"] = None
        out["regulation_amendment_regulation_id"] = regulation
        out["regulation_annex_number"] = self.annex
        for key in ("regulation_point_number", "regulation_decision_clause_number",
                    "regulation_instruction_number"):
            out[key] = None
        return out


def pieces(element, tags):
    """The element as the parser splits it: one copy per tag, cut where each piece begins."""
    text = element["text"]
    cuts = [0]
    for tag in tags[1:]:
        match = re.compile(PIECE_START[tag]).search(text, cuts[-1] + 1)
        cuts.append(match.start() if match else len(text))
    cuts.append(len(text))
    return [dict(element, text=text[a:b].strip()) for a, b in zip(cuts, cuts[1:])]


def stamp(elements, expected):
    document = expected["document_metadata"]
    walk = Walk(document)
    out = []
    for element, tags in zip(elements, expected["regulation_structures"]):
        for piece, tag in zip(pieces(element, tags), tags):
            walk.see(tag, piece["text"])
            metadata = dict(piece["metadata"])
            metadata.update(walk.tags(tag))
            metadata.update(document)
            out.append(dict(piece, metadata=metadata))
    return out


def stamped_document(name):
    elements = json.loads((GENERATED_DIR / f"{name}.elements.json").read_text(encoding="utf-8"))
    expected = json.loads((GENERATED_DIR / f"{name}.expected.json").read_text(encoding="utf-8"))
    return stamp(elements, expected)


def dump(elements):
    lines = ",\n".join("    " + json.dumps(e, ensure_ascii=False) for e in elements)
    return "[\n" + lines + "\n]\n"


def names():
    return sorted(p.name[: -len(".elements.json")] for p in GENERATED_DIR.glob("*.elements.json"))


def main(argv):
    STAMPED_DIR.mkdir(exist_ok=True)
    for name in argv or names():
        (STAMPED_DIR / f"{name}.elements.json").write_text(dump(stamped_document(name)),
                                                             encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv[1:])
