"""One group per annex ("LAMPIRAN") heading."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.chunker.id_regulation.grouper.utils import _groups
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

# An annex's heading and its body: the elements an annex group takes.
_ANNEX_TAGS = frozenset(RegulationStructure(tag) for tag in _native.ANNEX_TAGS)


def group_annex(parsed_elements):
    elements = list(parsed_elements)
    return _groups(_native.group_annex(elements), elements)
