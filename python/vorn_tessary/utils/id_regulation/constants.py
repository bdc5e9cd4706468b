"""The shared vocabulary of the regulation pipeline: structure tags, metadata
keys, amendment, citation, version and graph words, number and month tables,
thresholds, and the legal-text patterns (compiled here with `re` from the
same texts and flags the native primitives use)."""
import enum
import re
from typing import Tuple

from vorn_tessary import _native
from vorn_tessary.utils._possessive import atomic_possessives as _atomic_possessives

_n = _native.utils_id_regulation
_values = _n.plain_constants()


def _str_enum(name: str, doc: str) -> type:
    cls = enum.StrEnum(name, _n.enum_table(name), module=__name__)
    cls.__doc__ = doc
    return cls


RegulationStructure = _str_enum("RegulationStructure", "The structure tag of a regulation element.")
DOCUMENT_TAIL_STRUCTURES = frozenset(RegulationStructure(v) for v in _values["DOCUMENT_TAIL_STRUCTURES"])
STRUCTURAL_ANCHOR_STRUCTURES = frozenset(RegulationStructure(v) for v in _values["STRUCTURAL_ANCHOR_STRUCTURES"])
RegulationParserMetadataKey = _str_enum("RegulationParserMetadataKey", "The metadata keys the regulation parser writes.")


def _structural_keys(cls) -> Tuple["RegulationParserMetadataKey", ...]:
    """The members strictly between STRUCTURE and TITLE, in declaration order."""
    members = list(cls)
    return tuple(members[members.index(cls.STRUCTURE) + 1:members.index(cls.TITLE)])


RegulationParserMetadataKey.structural_keys = classmethod(_structural_keys)

AmendmentOperation = _str_enum("AmendmentOperation", "The operation of one amendment item.")
AmendmentGroupLevel = _str_enum("AmendmentGroupLevel", "The level of a group an amendment item targets.")
GROUP_LEVEL_DEPTH = {level: depth for depth, level in enumerate(AmendmentGroupLevel)}
CitationType = _str_enum("CitationType", "The kind of a citation inside regulation text.")
VersionType = _str_enum("VersionType", "The kind of an article version node.")
NodeLabel = _str_enum("NodeLabel", "The label of a regulation graph node.")
RelationType = _str_enum("RelationType", "The type of a regulation graph edge.")
OWNED_RELATION_TYPES = frozenset(RelationType(v) for v in _values["OWNED_RELATION_TYPES"])
CHUNK_ELEMENT_JSON_KEY = _values["CHUNK_ELEMENT_JSON_KEY"]
CHUNK_ORDER_KEY = _values["CHUNK_ORDER_KEY"]
OPERATION_MAP = {verb: AmendmentOperation(op) for verb, op in _values["OPERATION_MAP"].items()}
AMENDMENT_ITEM_NUMBER_KEY = _values["AMENDMENT_ITEM_NUMBER_KEY"]
OPERATION_KEY = _values["OPERATION_KEY"]
TARGET_ARTICLE_NUMBER_KEY = _values["TARGET_ARTICLE_NUMBER_KEY"]
AMENDMENT_GROUP_EXTRAS_KEY_MAP = {key: RegulationParserMetadataKey(meta)
                                  for key, meta in _values["AMENDMENT_GROUP_EXTRAS_KEY_MAP"].items()}
AMENDMENT_GROUP_EXTRAS_KEYS = tuple(AMENDMENT_GROUP_EXTRAS_KEY_MAP)
AmendmentExtrasKeys = _str_enum("AmendmentExtrasKeys", "The keys of an article group's amendment context.")

INDONESIAN_NUMBER_MAP = dict(_values["INDONESIAN_NUMBER_MAP"])
FIRST_ORDINAL_WORD = _values["FIRST_ORDINAL_WORD"]
MONTH_ID = dict(_values["MONTH_ID"])
EFFECTIVE_DATE_ESTABLISHED_INDEX = _values["EFFECTIVE_DATE_ESTABLISHED_INDEX"]
PAGE_FURNITURE_METADATA_KEY = _values["PAGE_FURNITURE_METADATA_KEY"]
PAGE_FURNITURE_MIN_PAGES = _values["PAGE_FURNITURE_MIN_PAGES"]
PAGE_FURNITURE_MIN_PAGE_SHARE = _values["PAGE_FURNITURE_MIN_PAGE_SHARE"]
PAGE_FURNITURE_POSITION_TOLERANCE = _values["PAGE_FURNITURE_POSITION_TOLERANCE"]
PAGE_FURNITURE_MAX_OCCURRENCES_PER_PAGE = _values["PAGE_FURNITURE_MAX_OCCURRENCES_PER_PAGE"]
PAGE_FURNITURE_MAX_TEXT_LENGTH = _values["PAGE_FURNITURE_MAX_TEXT_LENGTH"]
ELEMENT_COORDINATE_COUNT = _values["ELEMENT_COORDINATE_COUNT"]
PAGE_FURNITURE_IMAGE_SIZE_BUCKET = _values["PAGE_FURNITURE_IMAGE_SIZE_BUCKET"]
MIN_LIST_RUN = _values["MIN_LIST_RUN"]
MAX_MARKER_GAP = _values["MAX_MARKER_GAP"]
POINT_MARKER_KIND = _values["POINT_MARKER_KIND"]
ORDINAL_MARKER_KIND = _values["ORDINAL_MARKER_KIND"]

_patterns = _native.parser_id_regulation
globals().update(dict(_patterns.pattern_pieces()))
# Possessive repeats of groups go to Python's engine in their atomic form,
# which gives the answers the native engine gives.
globals().update({name: re.compile(_atomic_possessives(text, flags), flags)
                  for name, text, flags in _patterns.pattern_sources()})
INSERT_SECTION_HEADER_RES = tuple(globals().pop(f"INSERT_SECTION_HEADER_RES_{i}") for i in range(3))

STRUCTURAL_METADATA_KEYS = RegulationParserMetadataKey.structural_keys()
