// Small stateless helpers of the regulation tagging: roman numerals and
// Indonesian ordinal phrases as numbers, two header matchers with one extra
// acceptance rule each, and two title predicates.
//   parse_roman_numeral("XIV") == 14; parse_indonesian_part_number("Kedua Puluh Satu") == 21
// All are pure and thread-safe; parse_roman_numeral records a soft failure
// for a value that is not text.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::id_regulation {

// False only for the tag "unknown" (page furniture); true for any other
// value, an absent one included.
bool is_known_regulation_structure(const Json& regulation_structure);

// The ordinal prefix (its remainder is the cardinal), the tens word (it
// multiplies the running total by ten) and the teens word with the value
// it adds.
inline constexpr std::string_view ORDINAL_PREFIX = "ke";
inline constexpr std::string_view TENS_WORD = "puluh";
inline constexpr std::string_view TEEN_WORD = "belas";
inline constexpr int TEEN_VALUE = 10;

// Sum of the number words read left to right (TENS_WORD multiplies,
// TEEN_WORD adds TEEN_VALUE), after an optional ORDINAL_PREFIX; none when it
// adds up to 0.
std::optional<int> parse_indonesian_part_number(std::string_view text);

// The value of a canonical roman numeral (stripped, any case); none for
// anything else. A value that is not text is recorded as a
// RomanParseFailedError and gives none.
std::optional<int> parse_roman_numeral(std::string_view text);
std::optional<int> parse_roman_numeral(const Json& value);

// The match of an ordinal header `pattern` (its ordinal word captured by
// `group_name`), refused when the ordinal is glued to a colon followed by
// text and not written all in capitals ("Kesatu:menetapkan").
std::optional<re::Match> match_ordinal_header_re(const re::Pattern& pattern, std::string_view group_name,
                                                 std::string_view text);

// ARTICLE_STRUCTURAL_TRAILING_RE matched at the start, refused when fewer
// than half of the title's words that begin with a letter are capitalised.
std::optional<re::Match> match_article_structural_trailing_re(std::string_view text);

// True when the text holds a letter or a numeric character.
bool is_meaningful_title(std::string_view text);

// The stripped title, or none when absent, empty or without a letter or digit.
std::optional<std::string> resolve_inline_title(const std::optional<std::string_view>& inline_title);

// Python's truth value of a JSON value (false for null, false, zero and
// empty texts, lists and maps).
using vorn_tessary::py_truthy;

// Python's str.lower() (full Unicode case mapping).
std::string lower_text(std::string_view text);
// Python's str.isupper(): a cased character and no lower-case one.
bool is_upper_text(std::string_view text);
// The decimal value of a Unicode decimal digit.
int digit_value(char32_t cp);

}  // namespace vorn_tessary::id_regulation
