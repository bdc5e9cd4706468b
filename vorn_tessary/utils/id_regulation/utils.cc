/*
 * Reads numbers out of header wording and decides whether a header match or a title is acceptable.
 * The number readers normalise case and outer white space, add up word or letter values, and
 * answer std::nullopt when nothing valid comes out. The two header matchers run a regex first and
 * then drop a match on its capitalisation. Text is UTF-8, so the scanning loops step with
 * next_code_point, which advances the index passed to it. The one shared object is a logger built
 * on first use, needed when a non-text roman value is recorded.
 */
#include "vorn_tessary/utils/id_regulation/utils.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"

namespace vorn_tessary::id_regulation {
namespace {

// The function-local static is built once, on the first call, and C++ makes that step thread-safe.
// Callers may keep the reference or its address.
const vorn_core::Logger& utils_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.utils.id_regulation.utils");
  return logger;
}

std::string to_roman(int value) {
  // Rows must stay in descending order with the subtractive pairs in place, because the loop takes
  // the largest value that still fits. 994 gives CM (94 left), XC (4 left), IV. A value of 0 or
  // less gives an empty string.
  static constexpr std::array<std::pair<int, const char*>, 13> kTable = {{
      {1000, "M"},
      {900, "CM"},
      {500, "D"},
      {400, "CD"},
      {100, "C"},
      {90, "XC"},
      {50, "L"},
      {40, "XL"},
      {10, "X"},
      {9, "IX"},
      {5, "V"},
      {4, "IV"},
      {1, "I"},
  }};
  std::string out;
  for (const auto& [n, s] : kTable) {
    while (value >= n) {
      out += s;
      value -= n;
    }
  }
  return out;
}

int roman_digit(char c) {
  switch (c) {
    case 'I':
      return 1;
    case 'V':
      return 5;
    case 'X':
      return 10;
    case 'L':
      return 50;
    case 'C':
      return 100;
    case 'D':
      return 500;
    case 'M':
      return 1000;
    default:
      return 0;
  }
}

void record_roman_failure(const char* reason) {
  RomanParseFailedError error(
      std::nullopt,
      {.context = {{"stage", "utils"}, {"operation", "parse_roman_numeral"}, {"reason", reason}}});
  record_id_regulation_failure(error, {.logger = &utils_logger()});
}

}  // namespace

std::string lower_text(std::string_view s) {
  // Pure ASCII, the empty text included, is folded by hand and skips the round trip through
  // UTF-16.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string ascii(s);
    for (char& c : ascii) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return ascii;
  }
  std::string out;
  // The root locale keeps the result the same on every machine; under a Turkish locale "I" would
  // become a dotless i and the word lookups would miss.
  icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_upper_text(std::string_view text) {
  bool cased = false;
  size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = static_cast<UChar32>(next_code_point(text, i));
    // A single lower-case or title-case character settles the answer. Text without cased
    // characters, such as "12", ends as false because cased is never set.
    if (u_hasBinaryProperty(c, UCHAR_LOWERCASE) || u_istitle(c)) return false;
    if (u_hasBinaryProperty(c, UCHAR_UPPERCASE)) cased = true;
  }
  return cased;
}

// ICU answers -1 for a code point that is not a decimal digit.
int digit_value(char32_t cp) { return u_charDigitValue(static_cast<UChar32>(cp)); }

bool is_known_regulation_structure(const Json& regulation_structure) {
  // The type test must come first, since get_ref throws on a value that is not a string.
  return !(regulation_structure.is_string() &&
           regulation_structure.get_ref<const std::string&>() == to_string(RegulationStructure::UNKNOWN));
}

std::optional<int> parse_indonesian_part_number(std::string_view text) {
  std::string phrase(strip(lower_text(text)));
  // rest and each word are views into phrase, so phrase must stay alive and unchanged through the
  // loop.
  std::string_view rest = phrase;
  // The prefix is cut once, from the front of the whole phrase: "kedua puluh satu" becomes "dua
  // puluh satu", read as 2, then 20, then 21.
  if (rest.starts_with(ORDINAL_PREFIX)) rest.remove_prefix(ORDINAL_PREFIX.size());
  int total = 0;
  size_t i = 0;
  while (i < rest.size()) {
    size_t start = i;
    // Words are split at runs of Python white space.
    while (i < rest.size()) {
      size_t j = i;
      if (is_py_whitespace(next_code_point(rest, j))) break;
      i = j;
    }
    std::string_view word = rest.substr(start, i - start);
    while (i < rest.size()) {
      size_t j = i;
      if (!is_py_whitespace(next_code_point(rest, j))) break;
      i = j;
    }
    // An empty word appears when rest starts with white space, as in "ke dua" once the prefix is
    // gone. The space has been consumed by then, so the loop still moves on.
    if (word.empty()) continue;
    if (word == TENS_WORD) {
      // The whole running total is multiplied, so a tens word with nothing before it leaves 0 and
      // the phrase gives none.
      total *= 10;
    } else if (word == TEEN_WORD) {
      total += TEEN_VALUE;
    } else if (word == FIRST_ORDINAL_WORD) {
      total += 1;
    } else {
      // A word outside the map adds nothing and does not reject the phrase, so "kedua ratus" reads
      // as 2.
      for (const auto& [w, v] : INDONESIAN_NUMBER_MAP) {
        if (w == word) total += v;
      }
    }
  }
  if (total == 0) return std::nullopt;
  return total;
}

std::optional<int> parse_roman_numeral(std::string_view text) {
  std::string numeral(strip(text));
  for (char& c : numeral) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // The longest spelling accepted below, MMMMDCCCLXXXVIII for 4888, has 16 letters, so this cap
  // refuses no valid numeral while keeping the sum small.
  if (numeral.empty() || numeral.size() > 20) return std::nullopt;
  int total = 0;
  for (size_t i = 0; i < numeral.size(); ++i) {
    const int v = roman_digit(numeral[i]);
    if (v == 0) return std::nullopt;
    const int next = i + 1 < numeral.size() ? roman_digit(numeral[i + 1]) : 0;
    // A letter smaller than its right neighbour is subtracted: XLIX is -10 + 50 - 1 + 10 = 49.
    total += v < next ? -v : v;
  }
  // Only the canonical spelling of a value is a numeral (IIII, VX, IC are not).
  if (total <= 0 || total > 4999) return std::nullopt;
  std::string canonical = total >= 4000 ? "MMMM" + to_roman(total - 4000) : to_roman(total);
  // Spelling the sum again catches strings that add up but are malformed: IC sums to 99, whose
  // canonical form is XCIX.
  if (canonical != numeral) return std::nullopt;
  return total;
}

std::optional<int> parse_roman_numeral(const Json& value) {
  if (!value.is_string()) {
    record_roman_failure("non_string_input");
    return std::nullopt;
  }
  return parse_roman_numeral(std::string_view(value.get_ref<const std::string&>()));
}

std::optional<re::Match> match_ordinal_header_re(const re::Pattern& pattern, std::string_view group_name,
                                                 std::string_view text) {
  auto m = pattern.match(text);
  if (!m) return std::nullopt;
  int group = -1;
  // byte_end takes a group number, so the name is resolved here; group_name has to be a named
  // group of the pattern.
  for (const auto& [name, number] : pattern.groupindex()) {
    if (name == group_name) group = number;
  }
  const std::string_view rest = text.substr(m->byte_end(group));
  // The colon must directly follow the ordinal and have more than white space after it. "Kesatu:"
  // with nothing behind it is not glued.
  const bool glued = !rest.empty() && rest.front() == ':' && !strip(rest.substr(1)).empty();
  if (glued && !is_upper_text(m->group(group))) return std::nullopt;
  return m;
}

std::optional<re::Match> match_article_structural_trailing_re(std::string_view text) {
  auto m = ARTICLE_STRUCTURAL_TRAILING_RE().match(text);
  if (!m) return std::nullopt;
  size_t words = 0, capitalised = 0;
  const std::string_view body = m->group("title_body");
  size_t i = 0;
  while (i < body.size()) {
    size_t j = i;
    if (is_py_whitespace(next_code_point(body, j))) {
      i = j;
      continue;
    }
    j = i;
    const UChar32 first = static_cast<UChar32>(next_code_point(body, j));
    // Words opening with a digit, bracket or other non-letter stay out of both counts.
    if (u_isalpha(first)) {
      ++words;
      if (u_hasBinaryProperty(first, UCHAR_UPPERCASE)) ++capitalised;
    }
    i = j;
    while (i < body.size()) {
      j = i;
      if (is_py_whitespace(next_code_point(body, j))) break;
      i = j;
    }
  }
  // Exactly half is enough: 2 of 4 passes, 1 of 3 is refused. With no counted words the match
  // stands.
  if (words > 0 && 2 * capitalised < words) return std::nullopt;
  return m;
}

bool is_meaningful_title(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = static_cast<UChar32>(next_code_point(text, i));
    // The numeric type covers more than decimal digits, so a fraction sign such as ½ counts as
    // content.
    if (u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE) return true;
  }
  return false;
}

std::optional<std::string> resolve_inline_title(const std::optional<std::string_view>& inline_title) {
  if (!inline_title || inline_title->empty()) return std::nullopt;
  if (!is_meaningful_title(*inline_title)) return std::nullopt;
  // The result owns its text and can outlive the view it was cut from.
  return std::string(strip(*inline_title));
}

}  // namespace vorn_tessary::id_regulation
