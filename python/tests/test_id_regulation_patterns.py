"""The Python pattern constants and the helpers around them give the documented
answers on the interpreter the package runs on (Python 3.11's engine gets
possessive repeats of groups wrong)."""
import datetime
import re

import pytest

from vorn_tessary.parser.id_regulation import states
from vorn_tessary.parser.id_regulation.models import _parse_iso_date
from vorn_tessary.parser.id_regulation.parser_utils import is_page_foot_catchword
from vorn_tessary.utils.id_regulation import constants as c
from vorn_tessary.utils.id_regulation.utils import (match_article_structural_trailing_re,
                                                    match_ordinal_header_re)

NO = None


@pytest.mark.parametrize("name, text, want", [
    ("PART_RE", "Bagian Kesatu", {"part_number": "Kesatu", "title": None}),
    ("PART_RE", "Bagian Kedua Belas Ketentuan Peralihan",
     {"part_number": "Kedua Belas", "title": "Ketentuan Peralihan"}),
    ("PART_RE", "Bagian Ketiga Puluh Satu", {"part_number": "Ketiga Puluh Satu", "title": None}),
    ("PART_RE", "Bagian Keduabelas", {"part_number": "Keduabelas", "title": None}),
    ("PART_RE", "BAGIAN KEDUA", {"part_number": "KEDUA", "title": None}),
    ("PART_RE", "Bagian kedua ini", NO),
    ("PART_RE", "Bagian Kedua dan Ketiga", NO),
    ("DECISION_CLAUSE_HEADER_RE", "KESATU", {"clause_number": "KESATU"}),
    ("DECISION_CLAUSE_HEADER_RE", "KESATU : Menetapkan pedoman", {"clause_number": "KESATU"}),
    ("DECISION_CLAUSE_HEADER_RE", "Menetapkan : KESATU : isi", {"clause_number": "KESATU"}),
    ("DECISION_CLAUSE_HEADER_RE", "KEDUA PULUH SATU: isi", {"clause_number": "KEDUA PULUH SATU"}),
    ("DECISION_CLAUSE_HEADER_RE", "KESATU : isi\nlanjutan", {"clause_number": "KESATU"}),
    ("DECISION_CLAUSE_HEADER_RE", "KESATU Menetapkan", NO),
    ("INSTRUCTION_HEADER_RE", "UNTUK KESATU : isi", {"instruction_number": "KESATU"}),
    ("INSTRUCTION_HEADER_RE", "KEDUA", {"instruction_number": "KEDUA"}),
    ("INSTRUCTION_HEADER_RE", "Untuk : KESATU", NO),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN I FORMULIR PERMOHONAN", {"number": "I"}),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN I.A TABEL", {"number": "I.A"}),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN I", NO),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN yang dimaksud", NO),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN ini merupakan bagian", NO),
    ("ANNEX_LOOSE_HEADING_RE", "LAMPIRAN I ini", NO),
    ("ARTICLE_STRUCTURAL_TRAILING_RE", "BAB II KETENTUAN UMUM Pasal 2",
     {"title": "BAB II KETENTUAN UMUM", "title_body": " KETENTUAN UMUM", "pasal": "Pasal 2"}),
    ("ARTICLE_STRUCTURAL_TRAILING_RE", "BAB IIA Pasal 3",
     {"title": "BAB IIA", "title_body": "", "pasal": "Pasal 3"}),
    ("AMENDMENT_GROUP_SUBJECT_RE", "3. Judul Bagian Kedua diubah", {"part": "Kedua"}),
])
def test_pattern_constants_answer_as_documented(name, text, want):
    match = getattr(c, name).match(text)
    if want is None:
        assert match is None
    else:
        assert match is not None
        assert {k: match.group(k) for k in want} == want


def test_citations_take_the_whole_number():
    found = [m.group(1) for m in c.CITATION_ARTICLE_RE.finditer("Pasal 12A, Pasal 7 ayat (2), Pasal 99")]
    assert found == ["12A", "99"]


@pytest.mark.parametrize("text, matches", [
    ("KESATU:Menetapkan pedoman", True),
    ("Kesatu:menetapkan pedoman", False),
    ("Kesatu: menetapkan pedoman", False),
    ("Kesatu : menetapkan pedoman", True),
    ("Kesatu:", True),
    ("Kesatu", True),
    ("Menimbang bahwa", False),
])
def test_match_ordinal_header_re(text, matches):
    m = match_ordinal_header_re(c.DECISION_CLAUSE_HEADER_RE, "clause_number", text)
    assert (m is not None) == matches


@pytest.mark.parametrize("text, matches", [
    ("BAB I KETENTUAN UMUM Pasal 1", True),
    ("BAB II Persyaratan dan Tata Cara Pasal 5", True),
    ("BAB II Ketentuan lain Pasal 4", True),
    ("BAB II Ketentuan lain lain Pasal 4", False),
    ("BAB III ini berlaku untuk semua Pasal 6", False),
    ("BAB IV (1) Umum Pasal 9", True),
])
def test_match_article_structural_trailing_re(text, matches):
    assert (match_article_structural_trailing_re(text) is not None) == matches


def test_page_foot_catchword_takes_a_python_match():
    assert is_page_foot_catchword(c.SUBPARAGRAPH_RE.match("Subparagraf 2 . . ."))
    assert not is_page_foot_catchword(c.SUBPARAGRAPH_RE.match("Subparagraf 2 Perizinan"))
    assert not is_page_foot_catchword(c.SUBPARAGRAPH_RE.match("Subparagraf 2"))


def test_parse_iso_date_returns_a_datetime_unchanged():
    moment = datetime.datetime(2023, 5, 17, 8, 30)
    assert _parse_iso_date(moment) is moment
    assert _parse_iso_date("2023-05-17") == datetime.date(2023, 5, 17)


def test_walk_state_records_and_transitions():
    a, b = states.HierarchyContext(), states.HierarchyContext()
    a.chapter_title_parts.append("x")
    assert b.chapter_title_parts == []
    h = states.HierarchyContext(chapter_number="1", paragraph_number="3", subparagraph_number="2")
    states.reset_paragraph(h)
    assert (h.chapter_number, h.paragraph_number, h.subparagraph_number) == ("1", None, None)
    h.collecting_subparagraph_title = True
    assert states.is_collecting_title(h)
    states.stop_title_collection(h)
    assert not states.is_collecting_title(h)

    am = states.AmendmentState()
    states.open_amendment_container(am, "I", None)
    assert not states.is_in_arabic_container(am) and states.is_in_amendment_container(am)
    am.amendment_item_number, am.skipping_tetap = 5, True
    states.clear_amendment_item_context(am)
    assert (am.amendment_item_number, am.skipping_tetap) == (5, True)
    states.open_amendment_container(am, "7", "X")
    assert states.is_in_arabic_container(am)
    assert am.container_regulations == {"I": None, "7": "X"}
    assert (am.amendment_item_number, am.skipping_tetap) == (None, False)
    states.open_amendment_container(am, None, "Y")
    assert am.container_article is None and am.container_regulations == {"I": None, "7": "X"}

    ex = states.ExplanationState()
    states.record_nested_angka(ex, 2)
    assert ex.nested_angka_seen == {2} and not ex.in_nested_angka
    states.start_nested_angka(ex, 1)
    assert ex.nested_angka_seen == {1} and ex.in_nested_angka
    states.clear_nested_angka(ex)
    assert ex.nested_angka_seen == set() and not ex.in_nested_angka


@pytest.mark.parametrize("pattern, flags, want", [
    (r"(?:ab)*+c", 0, r"(?>(?:ab)*)c"),
    (r"(a|b){2,3}+x", 0, r"(?>(a|b){2,3})x"),
    (r"((a)++b)?+", 0, r"(?>((?>(a)+)b)?)"),
    (r"[)(]*+\(x\)++a*+", 0, r"[)(]*+\(x\)++a*+"),  # no group repeated
    (r"(a){1,2}?b", 0, r"(a){1,2}?b"),  # lazy, not possessive
    ("(a)*+ # (b)++\n(c)?+", re.X, "(?>(a)*) # (b)++\n(?>(c)?)"),  # comments as they stand
])
def test_possessive_group_repeats_become_atomic_groups(pattern, flags, want):
    from vorn_tessary.utils._possessive import atomic_possessives
    assert atomic_possessives(pattern, flags) == want
    re.compile(want, flags)
