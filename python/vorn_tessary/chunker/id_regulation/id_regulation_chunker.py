"""IDRegulationChunker: tagged Indonesian regulation elements into one chunk per article group."""
from vorn_tessary._native import chunker_id_regulation as _native
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

IDRegulationChunker = _native.IDRegulationChunker
DEFAULT_MAX_CHUNK_CHARS = _native.DEFAULT_MAX_CHUNK_CHARS

# The splitter of an oversized chunk: its overlap cap and separators.
_OVERSIZE_CHUNK_OVERLAP = _native._OVERSIZE_CHUNK_OVERLAP
_OVERSIZE_SPLIT_SEPARATORS = _native._OVERSIZE_SPLIT_SEPARATORS
_REQUIRED_BASE_METADATA_FIELDS = _native._REQUIRED_BASE_METADATA_FIELDS
# The section types whose chunks get no clauses or citations, and the one
# whose split groups read them from the whole group's text.
_SECTION_TYPES_WITHOUT_OWN_STRUCTURE = frozenset(
    RegulationStructure(tag) for tag in _native.SECTION_TYPES_WITHOUT_OWN_STRUCTURE)
_SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE = frozenset(
    RegulationStructure(tag) for tag in _native.SECTION_TYPES_WITH_PRIMARY_ONLY_STRUCTURE)

__all__ = ["DEFAULT_MAX_CHUNK_CHARS", "IDRegulationChunker"]
