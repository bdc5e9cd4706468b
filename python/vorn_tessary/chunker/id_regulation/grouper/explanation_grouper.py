"""The elucidation groups: the general part, then one per elucidated article."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.grouper.utils import _groups


def group_explanation(parsed_elements, is_amendment=False):
    elements = list(parsed_elements)
    return _groups(_native.group_explanation(elements, is_amendment), elements)
