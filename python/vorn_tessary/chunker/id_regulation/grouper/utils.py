"""The article group record and the helpers the chunker applies to a group."""
from typing import Optional

from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.models import _HIERARCHY_FIELDS, ClauseData, _record
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

ELEMENT_JOIN_SEPARATOR = _native.ELEMENT_JOIN_SEPARATOR
# The tags at which the standard and pure-amendment groupers end their walk
# over the body: elucidation, enactment tail and annexes are grouped apart.
_STOP_TAGS = frozenset(RegulationStructure(tag) for tag in _native.STOP_TAGS)
# The stub marker test: its blanks, the least number of periods of a dot
# ellipsis and the least length of a line ending in a spaced period.
_STUB_WHITESPACE = _native.STUB_WHITESPACE
_MIN_DOTS_FOR_ELLIPSIS_MARKER = _native.MIN_DOTS_FOR_ELLIPSIS_MARKER
_MIN_LEN_FOR_SPACED_PERIOD_MARKER = _native.MIN_LEN_FOR_SPACED_PERIOD_MARKER


ArticleGroup = _record("ArticleGroup", __name__, """One group of a regulation's elements that becomes one chunk: an
    article (or amendment item, elucidation part or annex) with the chapter,
    part, paragraph and subparagraph it stands under, its elements in
    document order, and what amendment, section and annex it belongs to.""", [
    ("article_number", Optional[str]),
    *_HIERARCHY_FIELDS,
    ("elements", list),
    ("amendment_extras", Optional[dict], None),
    ("section_type", Optional[str], None),
    ("annex_number", Optional[str], None),
])


def _groups(native_groups, elements):
    """Native groups, their element indexes read back as the caller's elements."""
    out = []
    for group in native_groups:
        group["elements"] = [elements[i] for i in group["elements"]]
        out.append(ArticleGroup(**group))
    return out


def join_text(elements):
    return _native.join_text(elements)


def page_of(elements):
    return _native.page_of(elements)


def positions_of(elements):
    return _native.positions_of(elements)


def detect_article_section_type(article_text):
    return _native.detect_article_section_type(article_text)


def extract_clauses(article_text):
    return [ClauseData(number, text) for number, text in _native.extract_clauses(article_text)]
