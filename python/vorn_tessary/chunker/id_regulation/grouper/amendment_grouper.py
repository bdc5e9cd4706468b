"""The groups of a pure amendment: one per amendment item or target article."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.grouper.utils import _groups

# The article number of a pure amendment's roman article ("Pasal II").
_ROMAN_RE = _native.ROMAN_RE


def group_by_article_amendment(parsed_elements):
    elements = list(parsed_elements)
    return _groups(_native.group_by_article_amendment(elements), elements)
