"""The elucidation groups: the general part, then one per elucidated article."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.grouper.utils import _groups
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

# The elucidation's article headers, every elucidation tag, and the tags that
# put an element in amendment context.
_EXPLANATION_HEADER_TAGS = frozenset(RegulationStructure(tag) for tag in _native.EXPLANATION_HEADER_TAGS)
_EXPLANATION_TAGS = frozenset(RegulationStructure(tag) for tag in _native.EXPLANATION_TAGS)
_OMNIBUS_AMENDMENT_TAGS = frozenset(RegulationStructure(tag) for tag in _native.OMNIBUS_AMENDMENT_TAGS)


def group_explanation(parsed_elements, is_amendment=False):
    elements = list(parsed_elements)
    return _groups(_native.group_explanation(elements, is_amendment), elements)
