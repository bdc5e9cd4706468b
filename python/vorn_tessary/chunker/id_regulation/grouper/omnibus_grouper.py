"""The groups of an omnibus law: host articles split per amendment item."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.grouper.utils import _groups


def is_omnibus(parsed_elements):
    return _native.is_omnibus(list(parsed_elements))


def group_by_article_omnibus(parsed_elements):
    elements = list(parsed_elements)
    return _groups(_native.group_by_article_omnibus(elements), elements)
