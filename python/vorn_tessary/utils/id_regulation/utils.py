"""Number reading, header matching and title helpers of the regulation tagging."""
import re
from typing import Optional

from vorn_tessary import _native
from vorn_tessary.utils.id_regulation.constants import ARTICLE_STRUCTURAL_TRAILING_RE

_n = _native.utils_id_regulation

parse_indonesian_part_number = _n.parse_indonesian_part_number
parse_roman_numeral = _n.parse_roman_numeral
is_meaningful_title = _n.is_meaningful_title
resolve_inline_title = _n.resolve_inline_title
is_known_regulation_structure = _n.is_known_regulation_structure

# The words of an ordinal phrase that are not numbers themselves.
_ORDINAL_PREFIX = _n.ORDINAL_PREFIX
_TENS_WORD = _n.TENS_WORD
_TEEN_WORD = _n.TEEN_WORD
_TEEN_VALUE = _n.TEEN_VALUE


def match_ordinal_header_re(pattern: "re.Pattern[str]", group_name: str,
                            text: str) -> Optional["re.Match[str]"]:
    """`pattern` matched at the start of `text`, except where the ordinal word
    is glued to a colon followed by more text and not written in capitals
    (body prose such as "Kesatu:menetapkan")."""
    match = pattern.match(text)
    if match is None:
        return None
    rest = text[match.end(group_name):]
    if rest.startswith(":") and rest[1:].strip() and not match.group(group_name).isupper():
        return None
    return match


def match_article_structural_trailing_re(text: str) -> Optional["re.Match[str]"]:
    """ARTICLE_STRUCTURAL_TRAILING_RE matched at the start of `text`, unless
    fewer than half of the title's words (those opening with a letter) are
    capitalised: such a title reads as prose."""
    match = ARTICLE_STRUCTURAL_TRAILING_RE.match(text)
    if match is None:
        return None
    words = [w for w in match.group("title_body").split() if w[0].isalpha()]
    if words and 2 * sum(1 for w in words if w[0].isupper()) < len(words):
        return None
    return match
