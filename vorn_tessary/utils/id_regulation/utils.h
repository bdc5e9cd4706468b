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

#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/json_fwd.h"

namespace vorn_tessary::id_regulation {

// False only for the tag "unknown" (page furniture); true for any other
// value, an absent one included.
bool is_known_regulation_structure(const Json& regulation_structure);

// Sum of the number words read left to right ("puluh" multiplies, "belas"
// adds ten), after an optional "ke" prefix; none when it adds up to 0.
std::optional<int> parse_indonesian_part_number(std::string_view text);

// The value of a canonical roman numeral (stripped, any case); none for
// anything else. A value that is not text is recorded as a
// RomanParseFailedError and gives none.
std::optional<int> parse_roman_numeral(std::string_view text);
std::optional<int> parse_roman_numeral(const Json& value);

// True when the text holds a letter or a numeric character.
bool is_meaningful_title(std::string_view text);

// The stripped title, or none when absent, empty or without a letter or digit.
std::optional<std::string> resolve_inline_title(const std::optional<std::string_view>& inline_title);

}  // namespace vorn_tessary::id_regulation
