"""Signs of a damaged PDF text layer in a parsed regulation: misread chapter
headings, gaps in the chapter numbering, garbled article headers, misspelt
structural keywords and impossible characters in the title."""
from vorn_tessary._native import krv_router_id_regulation as _native
from vorn_tessary.utils.id_regulation.constants import RegulationStructure

find_corruption = _native.find_corruption
classify_glued_pasal = _native.classify_glued_pasal
match_scan_error_keyword = _native.match_scan_error_keyword

# The checks' patterns and thresholds: chapter headings, article headers,
# keyword near misses and title characters.
_LOOSE_CHAPTER_RE = _native._LOOSE_CHAPTER_RE
_ARABIC_CHAPTER_RE = _native._ARABIC_CHAPTER_RE
_INSERTED_CHAPTER_SUFFIX_RE = _native._INSERTED_CHAPTER_SUFFIX_RE
_LOOSE_PASAL_RE = _native._LOOSE_PASAL_RE
_ROMAN_TOKEN_RE = _native._ROMAN_TOKEN_RE
_HAS_DIGIT_RE = _native._HAS_DIGIT_RE
_SCAN_ERROR_KEYWORDS = _native._SCAN_ERROR_KEYWORDS
_SCAN_ERROR_SIMILARITY_THRESHOLD = _native._SCAN_ERROR_SIMILARITY_THRESHOLD
_SCAN_ERROR_MAX_LEN_DIFF = _native._SCAN_ERROR_MAX_LEN_DIFF
_IMPOSSIBLE_TITLE_CHARS_RE = _native._IMPOSSIBLE_TITLE_CHARS_RE
_MIDWORD_PUNCT_RE = _native._MIDWORD_PUNCT_RE
_YEAR_LIKE_RE = _native._YEAR_LIKE_RE
_TITLE_CHAR_CORRUPTION_PATTERNS = _native._TITLE_CHAR_CORRUPTION_PATTERNS
_TITLE_CHAR_CONTEXT_CHARS = _native._TITLE_CHAR_CONTEXT_CHARS
_FINDING_TEXT_KEYS = _native._FINDING_TEXT_KEYS
# The elucidation tags whose elements the keyword check skips.
_EXPLANATION_STRUCTURES = frozenset(RegulationStructure(tag) for tag in _native.EXPLANATION_STRUCTURES)

__all__ = ["find_corruption", "classify_glued_pasal", "match_scan_error_keyword"]
