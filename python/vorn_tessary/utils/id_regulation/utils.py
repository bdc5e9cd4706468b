"""Number reading, header matching and title helpers of the regulation tagging."""
from vorn_tessary import _native

_n = _native.utils_id_regulation

parse_indonesian_part_number = _n.parse_indonesian_part_number
parse_roman_numeral = _n.parse_roman_numeral
is_meaningful_title = _n.is_meaningful_title
resolve_inline_title = _n.resolve_inline_title
is_known_regulation_structure = _n.is_known_regulation_structure
