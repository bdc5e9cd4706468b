"""One group per article of an ordinary regulation."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.grouper.utils import _groups
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

# The hierarchy headers and titles (chapter to subparagraph) the walk carries
# into the next article's group.
_STRUCTURAL_HEADER_TAGS = frozenset(RegulationStructure(tag) for tag in _native.STRUCTURAL_HEADER_TAGS)


def group_by_article(parsed_elements, is_amendment_aware_explanation=False):
    elements = list(parsed_elements)
    return _groups(_native.group_by_article(elements, is_amendment_aware_explanation), elements)
