/*
 * Turns the text of an Indonesian regulation into one metadata record: title, number, year, type,
 * dates, regulation id, version tag and the regulations it amends, revokes or cites as its basis.
 * The driver at the end validates the caller's overrides first, and a field that has one is not
 * read from the text. The rest runs in dependency order: the title feeds the number, the subject
 * decides whether this is an amendment, that decides which text is searched for revocations, and
 * the number feeds the type. The id and version tag come last because they are built from those
 * results. Pattern windows and match positions count code points, while string slicing uses byte
 * offsets, so the helpers at the top convert between the two.
 */
#include "vorn_tessary/parser/id_regulation/metadata_extractor.h"

#include <algorithm>
#include <array>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/id_regulation/error_types.h"
#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::parser::id_regulation {

// The keywords are matched in capitals, so text must be upper-cased before it is searched, as the
// callers of before_preamble do.
const re::Pattern& preamble_boundary_re() {
  static const re::Pattern p("DENGAN RAHMAT|MENIMBANG|MENGINGAT|MEMUTUSKAN");
  return p;
}

// Matches an article heading that stands alone on its line. A mention of an article inside a
// sentence has other text around it and so does not bound a revocation clause.
const re::Pattern& revocation_article_bound_re() {
  namespace reg = vorn_tessary::id_regulation;
  static const re::Pattern p("(?m)^" + reg::pattern_piece(reg::PatternPiece::ARTICLE_HEADER_CORE) +
                             R"(\s*$)");
  return p;
}

namespace {

namespace reg = vorn_tessary::id_regulation;
using Key = reg::RegulationParserMetadataKey;
using LT = LegislationType;

const vorn_core::Logger& module_logger() {
  static const vorn_core::Logger logger =
      vorn_core::LoggerManager().get_logger("vorn_tessary.parser.id_regulation.metadata_extractor");
  return logger;
}

const re::Pattern& whitespace_run() {
  static const re::Pattern p(R"(\s+)");
  return p;
}

// Used to rejoin a word broken after its hyphen: "UNDANG- UNDANG" becomes "UNDANG-UNDANG", which
// the keyword table can then find.
const re::Pattern& hyphen_break() {
  static const re::Pattern p(R"(-\s+)");
  return p;
}

// Consulted when the header has no "NOMOR", which is how a constitution is told from a document of
// unknown type.
const re::Pattern& constitution_opener() {
  static const re::Pattern p(R"(^\s*UNDANG-UNDANG DASAR)", re::IGNORECASE);
  return p;
}

// The lazy group ends at the first stop word or at the end of the text. After "PERATURAN MENTERI",
// the rest " KEUANGAN REPUBLIK INDONESIA NOMOR 5" gives "KEUANGAN". The dot does not cross line
// breaks, so the header needs its whitespace collapsed first.
const re::Pattern& sub_type_remainder() {
  static const re::Pattern p(R"(\s*(.*?)\s*(?=\bREPUBLIK\s+INDONESIA\b|\bRI\b|\bNOMOR\b|\bTENTANG\b|$))");
  return p;
}

// Takes spaces and tabs but not line breaks, so the line structure the item split works on
// survives.
const re::Pattern& line_indent() {
  static const re::Pattern p(R"((?m)^[ \t]+)");
  return p;
}

// A sentence end (a full stop after a word of two letters or more, or after a
// closing bracket, before a capital) or a clause marker "(2)" opening a line.
const re::Pattern& clause_boundary() {
  // The lookbehinds keep an initial such as "R. S" or a numbered item such as "5. Peraturan" from
  // counting as a sentence end. The match runs up to the first character of the next clause, so
  // its end is where that clause starts.
  static const re::Pattern p(
      R"((?m)^[ \t]*\(\d+[a-z]?\)[ \t]|(?<=[^\W\d_]{2})\.\s+(?=[A-Z])|(?<=\))\.\s+(?=[A-Z(]))");
  return p;
}

// Byte offset of the code point at index `n` (the size when past the end).
size_t byte_of_char(std::string_view s, long n) {
  if (n <= 0) return 0;
  long seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so other bytes mark the start of
    // a code point. With a two-byte first character, index 1 gives byte 2.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return i;
      ++seen;
    }
  }
  return s.size();
}

// Windows are cut by code points, so a multi-byte character at the edge is kept whole or left out
// whole.
std::string_view prefix_chars(std::string_view s, long n) { return s.substr(0, byte_of_char(s, n)); }

// Returns a view of the same buffer, and the whole text when it has no more than `n` code points.
std::string_view suffix_chars(std::string_view s, long n) {
  const long total = static_cast<long>(code_point_length(s));
  if (total <= n) return s;
  return s.substr(byte_of_char(s, total - n));
}

// The byte offset `n` code points before `pos`, or 0.
size_t back_chars(std::string_view s, size_t pos, long n) {
  while (pos > 0 && n > 0) {
    // Steps over one byte, then over the continuation bytes, so `pos` comes to rest on the start
    // of a character.
    --pos;
    while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
    --n;
  }
  return pos;
}

// Makes numbers comparable however they were spaced: "12 / 2020" becomes "12/2020". Whole code
// points are copied, so other characters pass through unchanged.
std::string remove_whitespace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const size_t begin = i;
    const char32_t cp = next_code_point(s, i);
    if (!is_py_whitespace(cp)) out.append(s.substr(begin, i - begin));
  }
  return out;
}

bool contains_digit(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t begin = i;
    next_code_point(s, i);
    if (is_digit(s.substr(begin, i - begin))) return true;
  }
  return false;
}

// int() of a run of decimal digits (any script); none when it overflows.
std::optional<long long> decimal_value(std::string_view digits) {
  // Empty input yields 0 rather than none, so a caller that must reject it has to test for
  // emptiness itself.
  long long v = 0;
  size_t i = 0;
  while (i < digits.size()) {
    const int d = reg::digit_value(next_code_point(digits, i));
    if (d < 0) return std::nullopt;
    // Tests v * 10 + d against the maximum before computing it, since signed overflow would be
    // undefined behaviour.
    if (v > (std::numeric_limits<long long>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// A value that cannot be read becomes 0, which the id and version tag builders take to mean that
// no year is known.
int year_of(std::string_view digits) { return static_cast<int>(decimal_value(digits).value_or(0)); }

// The text before the first preamble keyword of an upper-cased header.
std::string_view before_preamble(std::string_view header) {
  // Without a keyword the whole header is kept.
  const auto boundary = preamble_boundary_re().search(header);
  return boundary ? header.substr(0, boundary->byte_start()) : header;
}

// Keeps the ids in order of first appearance, so the resulting lists follow the document.
void push_unique(std::vector<std::string>& ids, std::string id) {
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
}

void record_date_failure(std::string_view reason) {
  // The error is built to be recorded, not thrown here. parse_id_date then returns no date and the
  // extraction goes on.
  reg::DateParseFailedError error(
      std::nullopt, {.context = {{"stage", "parser"}, {"operation", "parse_date_id"}, {"reason", reason}}});
  // Only the reason reaches the log: the day, month and year are document text.
  reg::record_id_regulation_failure(error,
                                    {.logger = &module_logger(), .detail = fmt::format("reason={}", reason)});
}

// Item-body spans with their byte bounds.
struct BodySpan {
  // The first pair counts code points, for pattern searches and TextSpan. The second counts bytes,
  // for slicing. Both describe the same range and must be changed together.
  long start, end;
  size_t byte_start, byte_end;
};

std::vector<BodySpan> item_body_spans(std::string_view text, bool is_amendment) {
  std::vector<BodySpan> out;
  if (!is_amendment) return out;
  struct Heading {
    long start;
    size_t byte_start;
    bool first;
  };
  std::vector<Heading> headings;
  reg::AMENDMENT_ROMAN_ARTICLE_BOUND_RE().for_each_match(text, [&](const re::Match& m) {
    // The numeral is upper-cased first, so a heading written with "i" opens a body too.
    headings.push_back({m.start(), m.byte_start(), to_upper(m.group(1)) == "I"});
    return true;
  });
  const long length = static_cast<long>(code_point_length(text));
  for (size_t i = 0; i < headings.size(); ++i) {
    if (!headings[i].first) continue;
    // Starts with the end of the text as its bound, which stands when no later heading closes the
    // body.
    BodySpan span{headings[i].start, length, headings[i].byte_start, text.size()};
    for (size_t j = i + 1; j < headings.size(); ++j) {
      if (!headings[j].first) {
        span.end = headings[j].start;
        span.byte_end = headings[j].byte_start;
        break;
      }
    }
    out.push_back(span);
  }
  return out;
}

// get throws on a value of another type. The driver can call this freely because coerce_overrides
// has already checked the types.
std::string text_value(const Json& v) { return v.get<std::string>(); }

// Null is a real answer here: the caller has stated that there is no value.
std::optional<std::string> optional_text(const Json& v) {
  return v.is_null() ? std::nullopt : std::optional<std::string>(v.get<std::string>());
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

std::vector<std::string> text_list(const Json& v) { return v.get<std::vector<std::string>>(); }

std::string override_message(std::string_view key, std::string_view middle, const Json& value) {
  return fmt::format("Override for '{}'{}{}", key, middle, repr(value));
}

[[noreturn]] void override_error(std::string_view key, std::string_view middle, const Json& value) {
  throw ValueError(override_message(key, middle, value));
}

// A date text that does not parse: the override message, carrying the parse
// failure (as date.fromisoformat words it) as its cause.
[[noreturn]] void date_text_error(std::string_view key, const Json& value) {
  const std::string message = override_message(key, " must be an ISO date string, got ", value);
  // throw_with_nested attaches the exception being handled as the cause, so the inner error has to
  // be thrown and caught first.
  try {
    throw ValueError(fmt::format("Invalid isoformat string: {}", repr(value)));
  } catch (const ValueError&) {
    std::throw_with_nested(ValueError(message));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Overrides.

Json coerce_overrides(const Json& metadata_overrides) {
  // Null stands for no overrides. The empty object lets the driver look keys up without a special
  // case.
  if (metadata_overrides.is_null()) return Json::object();
  if (!metadata_overrides.is_object())
    throw ValueError(fmt::format("metadata_overrides must be a dict, got {}", repr(metadata_overrides)));
  // Works on a copy, so the caller's object keeps its original values.
  Json out = metadata_overrides;
  for (Key key : {Key::DATE, Key::ENACTED_ON, Key::EFFECTIVE_DATE}) {
    auto it = out.find(to_string(key));
    // A null date is left in place. The driver reads it as a request to clear the date, which
    // differs from a missing key.
    if (it == out.end() || it->is_null()) continue;
    if (!it->is_string()) override_error(to_string(key), " must be an ISO date string, got ", *it);
    // The text is replaced by its normalised ISO form, so the driver can parse it again without
    // handling failure.
    auto date = parse_iso_text(it->get_ref<const std::string&>());
    if (!date) date_text_error(to_string(key), *it);
    *it = date->iso();
  }
  // Accepts an integer or a string of decimal digits with optional outer whitespace, so " 2020 "
  // becomes 2020. Null, booleans, fractions and digit strings too large for long long are refused.
  if (auto it = out.find(to_string(Key::YEAR)); it != out.end()) {
    if (it->is_string()) {
      const std::string_view trimmed = strip(it->get_ref<const std::string&>());
      std::optional<long long> value;
      if (!trimmed.empty() && is_decimal(trimmed)) value = decimal_value(trimmed);
      if (!value) override_error(to_string(Key::YEAR), " must be an int or digit string, got ", *it);
      *it = *value;
    } else if (!it->is_number_integer()) {
      override_error(to_string(Key::YEAR), " must be an int or digit string, got ", *it);
    }
  }
  if (auto it = out.find(to_string(Key::IS_AMENDMENT)); it != out.end()) {
    if (it->is_string()) {
      // Case and outer whitespace do not matter, so " True " is accepted. The string is replaced
      // by a real boolean because the driver reads it with get<bool>.
      const std::string flag = to_lower(strip(it->get_ref<const std::string&>()));
      if (flag != "true" && flag != "false")
        override_error(to_string(Key::IS_AMENDMENT), " must be a bool or \"true\"/\"false\", got ", *it);
      *it = flag == "true";
    } else if (!it->is_boolean()) {
      override_error(to_string(Key::IS_AMENDMENT), " must be a bool or \"true\"/\"false\", got ", *it);
    }
  }
  // Later steps read these as text or lists of ids: refuse anything else
  // rather than fail halfway through the extraction.
  for (Key key : {Key::TITLE, Key::NUMBER, Key::ABOUT, Key::LEGISLATION_TYPE}) {
    auto it = out.find(to_string(key));
    // Null is refused for these keys, since the driver reads them as plain text. The next group
    // does allow it.
    if (it != out.end() && !it->is_string()) override_error(to_string(key), " must be a str, got ", *it);
  }
  for (Key key : {Key::LEGISLATION_SUB_TYPE, Key::ID, Key::VERSION_TAG}) {
    auto it = out.find(to_string(key));
    if (it != out.end() && !it->is_string() && !it->is_null())
      override_error(to_string(key), " must be a str or None, got ", *it);
  }
  for (Key key : {Key::AMENDS_REGULATIONS, Key::REVOKES_REGULATIONS, Key::LEGAL_BASES}) {
    auto it = out.find(to_string(key));
    if (it == out.end()) continue;
    // An empty list is valid and means that there are none. The driver then skips the extraction
    // for that field.
    bool ok = it->is_array();
    if (ok) {
      for (const Json& id : *it) ok = ok && id.is_string();
    }
    if (!ok) override_error(to_string(key), " must be a list of str, got ", *it);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Title and headings.

std::string truncate_at_first_lowercase_line(std::string_view text) {
  // A line counts as lower-case as soon as upper-casing changes it, so one small letter is enough.
  // "PAJAK\nDAERAH\nDengan rahmat" is cut to "PAJAK\nDAERAH". Blank lines and lines without
  // letters do not stop the scan.
  size_t begin = 0;
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view trimmed = strip(text.substr(begin, end - begin));
    if (!trimmed.empty() && to_upper(trimmed) != trimmed) {
      // Drops the line break before the offending line as well. If the first line is the offending
      // one, the result is empty.
      return std::string(text.substr(0, begin == 0 ? 0 : begin - 1));
    }
    begin = end + 1;
  }
  return std::string(text);
}

// Cutting must come before the whitespace is collapsed, because the cut depends on line breaks.
// Trailing separators go last: "PAJAK\nDAERAH :" becomes "PAJAK DAERAH".
std::string clean_heading(std::string_view raw) {
  const std::string cut = truncate_at_first_lowercase_line(raw);
  const std::string single = whitespace_run().sub(" ", cut);
  return std::string(strip(rstrip(single, " :,-")));
}

std::string path_stem(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") name = name == "." ? "" : name;
  // Removes just the last suffix, so "a/b.1.pdf" gives "b.1". A dot that opens or closes the name
  // is part of it: ".pdf" stays ".pdf".
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) name = name.substr(0, dot);
  return std::string(name);
}

// ---------------------------------------------------------------------------
// Number and year.

std::vector<std::string> extract_regulation_number_candidates(std::string_view text) {
  // The order of appearance matters to the callers: the first candidate may become this
  // regulation's number, and the second may stand for the amended one.
  std::vector<std::string> out;
  reg::REGULATION_NUMBER_RE().for_each_match(text, [&](const re::Match& m) {
    std::string number = remove_whitespace(m.group(1));
    // Returning true moves on to the next match. A number without a slash is left to
    // synthesize_number_year, which joins number and year itself.
    if (number.find('/') == std::string::npos) return true;
    const size_t start = m.byte_start();
    // The 120 code points before the number decide whose it is. When they match the gazette or
    // court context, the number is not a candidate for this regulation.
    const size_t from = back_chars(text, start, 120);
    const std::string_view before = text.substr(from, start - from);
    if (reg::STATE_GAZETTE_CONTEXT_RE().search(before) || reg::COURT_CONTEXT_RE().search(before)) return true;
    out.push_back(std::move(number));
    return true;
  });
  return out;
}

// Tries three ways of writing the number and keeps the match that starts first, so a later
// citation cannot displace the heading. On a tie the earlier pattern stays. Groups "5" and "2020"
// become "5/2020".
std::optional<std::string> synthesize_number_year(std::string_view text) {
  std::optional<re::Match> best;
  for (const re::Pattern* p :
       {&reg::NOMOR_TAHUN_RE(), &reg::NOMOR_TAHUN_ALPHA_RE(), &reg::NOMOR_TAHUN_ROMAN_RE()}) {
    auto m = p->search(text);
    if (m && (!best || m->start() < best->start())) best = std::move(m);
  }
  if (!best) return std::nullopt;
  return whitespace_run().sub(" ", best->group(1)) + "/" + std::string(best->group(2));
}

// Sources are tried from the most specific to the least: title, header, candidates, then a wider
// scan. An empty string counts as absent. The year is read from the chosen number if it holds one,
// otherwise from the opening of the text, and stays 0 if neither has one.
std::pair<std::string, int> resolve_regulation_number(const std::optional<std::string>& title_number,
                                                      const std::optional<std::string>& header_number,
                                                      const std::vector<std::string>& number_candidates,
                                                      std::string_view full_text) {
  std::string number;
  if (title_number && !title_number->empty()) {
    number = *title_number;
  } else if (header_number && !header_number->empty()) {
    number = *header_number;
  } else if (!number_candidates.empty()) {
    number = number_candidates.front();
  } else if (auto synthesized = synthesize_number_year(prefix_chars(full_text, kTitleScanWindow))) {
    number = *synthesized;
  } else {
    number = std::string(UNKNOWN_REGULATION_NUMBER);
  }
  int year = 0;
  if (auto m = reg::YEAR_RE().search(number)) {
    year = year_of(m->group(1));
  } else if (auto m2 = reg::YEAR_RE().search(prefix_chars(full_text, kYearScanWindow))) {
    year = year_of(m2->group(1));
  }
  return {number, year};
}

// A match near the end of the document wins over an earlier one in the body. Positions in the
// result are relative to whichever text matched, so callers should read its groups and not its
// offsets.
std::optional<re::Match> search_tail_then_full(const re::Pattern& pattern, std::string_view tail,
                                               std::string_view full_text) {
  if (auto m = pattern.search(tail)) return m;
  return pattern.search(full_text);
}

// ---------------------------------------------------------------------------
// Regulation id.

std::string regulation_id_prefix(std::string_view legislation_type,
                                 const std::optional<std::string>& legislation_sub_type) {
  if (sub_type_in_id(legislation_type) && legislation_sub_type && !legislation_sub_type->empty())
    return fmt::format("{} {}", legislation_type, *legislation_sub_type);
  return std::string(legislation_type);
}

// Type "UU" with number "5" and year 2020 gives "UU 5/2020". A number that already has a slash is
// used as it stands, so "5/2020" gives the same id. Unless the constitution case applies, an
// unknown number, type or year gives no id.
std::optional<std::string> build_regulation_id(std::string_view legislation_type,
                                               std::string_view regulation_number, long long year,
                                               const std::optional<std::string>& legislation_sub_type) {
  // Comes before the checks below because a constitution is identified by its year, even when its
  // number is unknown.
  if (legislation_type == to_string(LT::UUD) && year != 0) return fmt::format("UUD {}", year);
  if (regulation_number == UNKNOWN_REGULATION_NUMBER || legislation_type == to_string(LT::UNKNOWN) ||
      year == 0)
    return std::nullopt;
  const std::string prefix = regulation_id_prefix(legislation_type, legislation_sub_type);
  if (regulation_number.find('/') != std::string_view::npos)
    return fmt::format("{} {}", prefix, regulation_number);
  return fmt::format("{} {}/{}", prefix, regulation_number, year);
}

// ---------------------------------------------------------------------------
// Legislation type and sub-type.

const std::vector<std::pair<std::string, LegislationType>>& legislation_type_keyword_rules() {
  // Where two keywords start at the same place, the earlier row wins, so a longer phrase must
  // stand above its own prefix. With "PERATURAN PEMERINTAH" above "PERATURAN PEMERINTAH PENGGANTI
  // UNDANG-UNDANG", the latter would be classified as PP. The same holds for the rows that begin
  // with "UNDANG-UNDANG".
  static const std::vector<std::pair<std::string, LegislationType>> rules = {
      {"SURAT EDARAN", LT::SE},
      {"PERATURAN OTORITAS JASA KEUANGAN", LT::POJK},
      {"PERATURAN BANK INDONESIA", LT::PBI},
      {"PERATURAN ANGGOTA DEWAN GUBERNUR", LT::PADG},
      {"PERATURAN MENTERI", LT::PERMEN},
      {"BADAN PENYELENGGARA JAMINAN SOSIAL", LT::PERBPJS},
      {"PERATURAN DIREKTUR JENDERAL", LT::PERDIRJEN},
      {"PERATURAN PEMERINTAH PENGGANTI UNDANG-UNDANG", LT::PERPPU},
      {"PERATURAN PEMERINTAH", LT::PP},
      {"PERATURAN PRESIDEN", LT::PERPRES},
      {"KEPUTUSAN", LT::KEP},
      {"INSTRUKSI PRESIDEN", LT::INPRES},
      {"INSTRUKSI MENTERI", LT::INMEN},
      {"UNDANG-UNDANG DASAR NEGARA REPUBLIK INDONESIA", LT::UUD},
      {"UNDANG-UNDANG DASAR", LT::UUD},
      {"UNDANG-UNDANG", LT::UU},
  };
  return rules;
}

// For these types the id has to carry the sub-type. Without it, two issuers using the same number
// and year would share one id.
bool sub_type_in_id(std::string_view legislation_type) {
  return legislation_type == to_string(LT::PERMEN) || legislation_type == to_string(LT::INMEN) ||
         legislation_type == to_string(LT::PERBPJS);
}

std::optional<size_t> find_earliest_keyword_position(std::string_view keyword, std::string_view header) {
  const size_t at = header.find(keyword);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

namespace {

// The type whose keyword starts earliest; the first rule on a tie.
LegislationType earliest_rule(std::string_view text) {
  LegislationType best = LT::UNKNOWN;
  size_t best_pos = text.size();
  for (const auto& [keyword, type] : legislation_type_keyword_rules()) {
    auto pos = find_earliest_keyword_position(keyword, text);
    // The strict comparison is what makes table order decide a tie. Position comes first: in
    // "PERATURAN PRESIDEN ATAS UNDANG-UNDANG" the type is PERPRES, although both keywords occur.
    if (pos && *pos < best_pos) {
      best = type;
      best_pos = *pos;
    }
  }
  return best;
}

}  // namespace

// A type code inside the number settles the matter. Any other code falls through to the header,
// where the text before "NOMOR" is searched, so regulation types named later in the title have no
// influence.
LegislationType extract_legislation_type(std::string_view regulation_number, std::string_view full_text) {
  if (auto m = reg::LEGISLATION_TYPE_FROM_NUMBER_RE().search(regulation_number)) {
    const std::string code = to_upper(m->group(1));
    if (code == "POJK") return LT::POJK;
    if (code == "PBI") return LT::PBI;
    if (code == "SEOJK") return LT::SE;
  }
  const std::string upper = to_upper(prefix_chars(full_text, kHeaderScanWindow));
  const std::string header = reg::STATE_GAZETTE_DECLARATION_RE().sub(" ", before_preamble(upper));
  const size_t nomor = header.find("NOMOR");
  if (nomor == std::string::npos) return constitution_opener().match(header) ? LT::UUD : LT::UNKNOWN;
  return earliest_rule(std::string_view(header).substr(0, nomor));
}

// Finds the keyword of the given type in the header and takes the words after it, up to the next
// stop word, as the sub-type. The type must be spelled as to_string spells it, or no keyword is
// found and the result is none.
std::optional<std::string> extract_legislation_sub_type(std::string_view legislation_type,
                                                        std::string_view text) {
  std::vector<std::string_view> variants;
  for (const auto& [keyword, type] : legislation_type_keyword_rules()) {
    if (to_string(type) == legislation_type) variants.push_back(keyword);
  }
  if (variants.empty()) return std::nullopt;
  const std::string upper = to_upper(prefix_chars(text, kHeaderScanWindow));
  const std::string header = whitespace_run().sub(" ", before_preamble(upper));
  std::optional<size_t> keyword_end;
  // Takes the first variant in table order, not the earliest in the text, so the full constitution
  // name is used before its shorter form and its extra words are not left over as a sub-type.
  for (std::string_view keyword : variants) {
    if (auto pos = find_earliest_keyword_position(keyword, header)) {
      keyword_end = *pos + keyword.size();
      break;
    }
  }
  if (!keyword_end) return std::nullopt;
  // The pattern takes its start position in code points, while keyword_end is a byte offset.
  const long pos = static_cast<long>(code_point_length(std::string_view(header).substr(0, *keyword_end)));
  auto m = sub_type_remainder().match(header, pos);
  if (!m) return std::nullopt;
  const std::string_view sub_type = strip(m->group(1), " :,-");
  // A remainder that opens with one of these words belongs to the heading and does not name an
  // issuer. The trailing space lets a longer word with the same beginning pass.
  for (std::string_view bad : {"ATAS ", "TENTANG ", "NOMOR "}) {
    if (sub_type.substr(0, bad.size()) == bad) return std::nullopt;
  }
  // Digits or excessive length show that the match ran into other heading text, so no sub-type is
  // reported.
  if (sub_type.empty() || contains_digit(sub_type) ||
      static_cast<long>(code_point_length(sub_type)) > kSubTypeMaxLength)
    return std::nullopt;
  return std::string(sub_type);
}

// ---------------------------------------------------------------------------
// Dates and version tag.

std::optional<CalendarDate> parse_id_date(std::string_view day, std::string_view month_name,
                                          std::string_view year) {
  const std::string month_key = reg::lower_text(month_name);
  int month = 0;
  // The table is keyed by lower-case names, so the spelling in the document may use any case. A
  // name that is not found leaves month at 0.
  for (const auto& [name, number] : reg::MONTH_ID) {
    if (name == month_key) month = number;
  }
  if (month == 0) {
    record_date_failure("unknown_month");
    return std::nullopt;
  }
  const auto y = decimal_value(year), d = decimal_value(day);
  // The order matters: the year must be known to lie within 1 to 9999 before it is narrowed to int
  // for days_in_month. A day of 29 in February 2023 is rejected here as an invalid value.
  if (!y || !d || year.empty() || day.empty() || *y < 1 || *y > 9999 || *d < 1 ||
      *d > days_in_month(static_cast<int>(*y), month)) {
    record_date_failure("invalid_value");
    return std::nullopt;
  }
  return CalendarDate{static_cast<int>(*y), month, static_cast<int>(*d)};
}

// Returns the signing, enactment and effective dates, in that order. The effective date comes last
// because its clause may refer to one of the other two instead of naming a day.
std::tuple<std::optional<CalendarDate>, std::optional<CalendarDate>, std::optional<CalendarDate>>
extract_dates(std::string_view full_text, std::string_view tail) {
  std::optional<CalendarDate> signing;
  for (const re::Pattern* p : {&reg::DITETAPKAN_RE(), &reg::DISAHKAN_RE(), &reg::ISSUANCE_RE()}) {
    if (auto m = search_tail_then_full(*p, tail, full_text)) {
      signing = parse_id_date(m->group(1), m->group(2), m->group(3));
      // The first pattern that matches decides, even if its date does not parse. The signing date
      // then stays empty and no weaker pattern is tried.
      break;
    }
  }
  std::optional<CalendarDate> enacted;
  if (auto m = search_tail_then_full(reg::DIUNDANGKAN_RE(), tail, full_text))
    enacted = parse_id_date(m->group(1), m->group(2), m->group(3));

  using Clauses = std::vector<std::vector<std::string>>;
  const Clauses in_tail = reg::EFFECTIVE_DATE_RE().findall_tuples(tail);
  const Clauses in_full = reg::EFFECTIVE_DATE_RE().findall_tuples(full_text);
  // Keeps the clauses whose "established" group is empty. They are preferred because a clause with
  // that group merely points to the signing date.
  auto strong = [](const Clauses& clauses) {
    Clauses out;
    for (const auto& c : clauses) {
      if (c[reg::EFFECTIVE_DATE_ESTABLISHED_INDEX].empty()) out.push_back(c);
    }
    return out;
  };
  const Clauses strong_tail = strong(in_tail), strong_full = strong(in_full);
  const Clauses* candidates = nullptr;
  // Strong clauses from the tail come first, then strong ones from the whole text, then all
  // clauses of each. A strong clause early in the document therefore beats a weak one in the tail.
  for (const Clauses* c : {&strong_tail, &strong_full, &in_tail, &in_full}) {
    if (!c->empty()) {
      candidates = c;
      break;
    }
  }
  std::optional<CalendarDate> effective;
  if (candidates) {
    // The last clause of the chosen list counts. It resolves to the signing date, to the enactment
    // date when group 3 is filled, or to the day, month and year it spells out. If the date it
    // refers to is missing, the effective date is missing too.
    const auto& last = candidates->back();
    if (!last[reg::EFFECTIVE_DATE_ESTABLISHED_INDEX].empty()) {
      effective = signing;
    } else if (!last[3].empty()) {
      effective = enacted;
    } else {
      effective = parse_id_date(last[0], last[1], last[2]);
    }
  }
  return {signing, enacted, effective};
}

std::optional<std::string> build_version_tag(const std::optional<CalendarDate>& effective_date,
                                             const std::optional<CalendarDate>& enacted_on,
                                             const std::optional<CalendarDate>& signing_date,
                                             long long year) {
  // The first date present wins, written in ISO form. With no date, the year 2020 gives the tag
  // "2020", and a year of 0 gives none.
  for (const auto* d : {&effective_date, &enacted_on, &signing_date}) {
    if (*d) return (*d)->iso();
  }
  if (year != 0) return std::to_string(year);
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Citations.

const re::Pattern& citation_pattern() {
  // The type group holds the type word and the filler after it, for example "Peraturan Menteri
  // Keuangan", so the sub-type can later be read from the same text. Up to 120 characters of
  // filler are allowed before "Nomor".
  static const re::Pattern p = [] {
    const std::string& type = reg::pattern_piece(reg::PatternPiece::_CITED_REGULATION_TYPE);
    // The filler after the type word may not run over another type word, so
    // "Peraturan Menteri ini mencabut Peraturan Menteri Nomor 5" cites the
    // second; "Pengganti Undang-Undang" stays one type phrase.
    return re::Pattern(R"(\b(?P<type>)" + type + R"((?:(?!(?<!Pengganti)\s+)" + type +
                           R"(\b)[\w\s-]){0,120}?)\s+Nomor\s+(?P<number>)" +
                           reg::pattern_piece(reg::PatternPiece::_CITED_REGULATION_NUMBER) + ")" +
                           reg::pattern_piece(reg::PatternPiece::_NOMOR_TAHUN_QUALIFIER) +
                           R"((?:\s+Tahun\s+(?P<year>\d{4}))?)",
                       re::IGNORECASE);
  }();
  return p;
}

Citation citation_from_match(const re::Match& match) {
  Citation c{std::string(match.group("type")), std::string(match.group("number")), std::nullopt};
  // An absent year stays none, which tells get_citation_year to look for it inside the number.
  if (match.matched("year")) c.year = std::string(match.group("year"));
  return c;
}

// The keyword table is in capitals and has unbroken hyphens, so the citation is brought into that
// form first.
LegislationType resolve_citation_legislation_type(std::string_view item) {
  return earliest_rule(hyphen_break().sub("-", to_upper(item)));
}

std::optional<std::string> resolve_regulation_reference(std::string_view text) {
  const LegislationType type = resolve_citation_legislation_type(text);
  if (type == LT::UNKNOWN) return std::nullopt;
  std::string number;
  long long year = 0;
  if (auto m = reg::NOMOR_TAHUN_RE().search(text)) {
    number = std::string(m->group(1));
    year = decimal_value(m->group(2)).value_or(0);
  } else if (auto y = reg::YEAR_RE().search(text)) {
    // Without a number, build_regulation_id can still name a constitution, for example "UUD 1945".
    // For other types the unknown number makes the result none.
    number = std::string(UNKNOWN_REGULATION_NUMBER);
    year = year_of(y->group(1));
  } else {
    return std::nullopt;
  }
  const auto sub_type = extract_legislation_sub_type(to_string(type), text);
  return build_regulation_id(to_string(type), number, year, sub_type);
}

// An explicit year group is final: if it is not a year, the result is 0 and the number is not
// tried. Otherwise the part after the last slash must be a year by itself, so "12/POJK.03/2020"
// gives 2020 and "5" gives 0.
int get_citation_year(std::string_view number, const std::optional<std::string>& year_group) {
  if (year_group && !year_group->empty()) {
    auto m = reg::YEAR_RE().fullmatch(*year_group);
    return m ? year_of(m->group(1)) : 0;
  }
  const size_t slash = number.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? number : number.substr(slash + 1);
  auto m = reg::YEAR_RE().fullmatch(last);
  return m ? year_of(m->group(1)) : 0;
}

std::optional<std::string> resolve_regulation_id_from_citation(const Citation& citation) {
  const LegislationType type = resolve_citation_legislation_type(citation.type);
  if (type == LT::UNKNOWN) return std::nullopt;
  const std::string number = remove_whitespace(citation.number);
  const int year = get_citation_year(number, citation.year);
  // The sub-type is read from the citation's own words, not from the header of the citing
  // document.
  const auto sub_type = extract_legislation_sub_type(to_string(type), citation.type);
  return build_regulation_id(to_string(type), number, year, sub_type);
}

// ---------------------------------------------------------------------------
// Legal bases.

std::vector<std::string> extract_legal_bases(std::string_view full_text) {
  // Without a legal basis block the list is empty. Items that do not resolve to an id are dropped,
  // and repeated ids are listed once.
  std::vector<std::string> ids;
  auto m = reg::LEGAL_BASIS_BLOCK_RE().search(full_text);
  if (!m) return ids;
  const std::string block = line_indent().sub("", m->group(1));
  for (const auto& piece : reg::LEGAL_BASIS_ITEM_SPLIT_RE().split(block)) {
    // A split can yield absent pieces for groups that took no part in the match.
    if (!piece) continue;
    const std::string_view item = strip(*piece);
    if (item.empty()) continue;
    if (auto id = resolve_regulation_reference(item)) push_unique(ids, std::move(*id));
  }
  return ids;
}

// ---------------------------------------------------------------------------
// Amendment item spans.

std::vector<TextSpan> find_amendment_item_body_spans(std::string_view full_text, bool is_amendment) {
  std::vector<TextSpan> out;
  for (const BodySpan& s : item_body_spans(full_text, is_amendment)) out.push_back({s.start, s.end});
  return out;
}

// Covers each item body from its first quoted item to the end of the body. A body without one
// gives no span, so the words that introduce the quotation stay outside.
std::vector<TextSpan> find_amendment_quoted_payload_spans(std::string_view full_text, bool is_amendment) {
  std::vector<TextSpan> out;
  for (const BodySpan& s : item_body_spans(full_text, is_amendment)) {
    if (auto m = reg::AMENDMENT_QUOTED_ITEM_RE().search(full_text, s.start, s.end))
      out.push_back({m->start(), s.end});
  }
  return out;
}

// The driver searches the result for revocations, so clauses inside the item bodies are not taken
// for this regulation's own.
std::string strip_amendment_item_body(std::string_view full_text, bool is_amendment) {
  const std::vector<BodySpan> spans = item_body_spans(full_text, is_amendment);
  if (spans.empty()) return std::string(full_text);
  std::string out;
  size_t cursor = 0;
  for (const BodySpan& s : spans) {
    // For overlapping spans the start may lie before the cursor. Nothing is copied then, and text
    // already removed does not come back.
    if (s.byte_start > cursor) out.append(full_text.substr(cursor, s.byte_start - cursor));
    cursor = s.byte_end;
  }
  if (cursor < full_text.size()) out.append(full_text.substr(cursor));
  return out;
}

bool is_within(long offset, const std::vector<TextSpan>& spans) {
  // The end is exclusive, so an offset at the end of a span lies outside it. Offsets are in code
  // points.
  return std::any_of(spans.begin(), spans.end(),
                     [offset](const TextSpan& s) { return s.start <= offset && offset < s.end; });
}

// ---------------------------------------------------------------------------
// Amended regulations.

std::optional<std::string> resolve_amended_id(std::string_view window) {
  // The first citation in the window decides. If it does not resolve, no later one is tried.
  auto m = citation_pattern().search(window);
  if (!m) return std::nullopt;
  return resolve_regulation_id_from_citation(citation_from_match(*m));
}

// Looks for a citation shortly after each amendment declaration. The window is limited so that a
// declaration without a citation does not pick up one from a distant passage.
std::vector<std::string> extract_amended_regulations(std::string_view text, bool is_amendment) {
  const std::vector<TextSpan> spans = find_amendment_quoted_payload_spans(text, is_amendment);
  std::vector<std::string> ids;
  reg::AMENDMENT_DECLARATION_RE().for_each_match(text, [&](const re::Match& m) {
    // A declaration with its "verb" group inside a quoted payload is part of the new wording, not
    // an act of this regulation. Both sides of the comparison count code points.
    if (m.matched("verb") && is_within(m.start(), spans)) return true;
    const std::string_view rest = text.substr(m.byte_end());
    if (auto id = resolve_amended_id(prefix_chars(rest, kAmendmentCitationWindow)))
      push_unique(ids, std::move(*id));
    return true;
  });
  return ids;
}

// Fallback for when no declaration yields an id. It returns a bare number, which
// qualify_amends_regulation must still turn into an id.
std::optional<std::string> derive_amends_regulation(bool is_amendment,
                                                    const std::vector<std::string>& number_candidates,
                                                    std::string_view about) {
  if (!is_amendment) return std::nullopt;
  // Index 1 is the second candidate, the first being taken as this regulation's own number. The
  // constant must stay at 2 or more for the index to be valid.
  if (number_candidates.size() >= kMinCandidatesForAmendment) return number_candidates[1];
  return synthesize_number_year(about);
}

// Assumes that the amended regulation has the type and sub-type of the one amending it, since the
// bare number does not say. An unknown type gives no id.
std::optional<std::string> qualify_amends_regulation(const std::optional<std::string>& amends_number,
                                                     std::string_view legislation_type,
                                                     const std::optional<std::string>& legislation_sub_type) {
  if (!amends_number || amends_number->empty() || legislation_type == to_string(LT::UNKNOWN))
    return std::nullopt;
  return regulation_id_prefix(legislation_type, legislation_sub_type) + " " + *amends_number;
}

// ---------------------------------------------------------------------------
// Revoked regulations.

std::string build_unstructured_revocation_window(std::string_view preceding) {
  std::vector<std::string_view> lines;
  size_t begin = 0;
  while (true) {
    const size_t end = preceding.find('\n', begin);
    if (end == std::string_view::npos) {
      lines.push_back(preceding.substr(begin));
      break;
    }
    lines.push_back(preceding.substr(begin, end - begin));
    begin = end + 1;
  }
  std::string window;
  bool found = false;
  // Walks from the last line upwards, first to find a citation and then to gather the lines of a
  // list above it. If the lines from the top are citation, citation, plain text, all three are
  // taken.
  for (size_t count = 1; count <= lines.size(); ++count) {
    const std::string_view line = lines[lines.size() - count];
    if (found) {
      // Once a citation has been found, the line limit no longer applies. The first line without a
      // citation of its own ends the window.
      if (!citation_pattern().search(line)) break;
    } else if (count > static_cast<size_t>(kUnstructuredWindowMaxLines)) {
      break;
    }
    window = count == 1 ? std::string(line) : std::string(line) + "\n" + window;
    // Searches the joined window, not the single line, so a citation broken across two lines is
    // found.
    found = citation_pattern().search(window).has_value();
  }
  return window;
}

std::string_view governed_revocation_clause(std::string_view window) {
  // Ends up after the last boundary, so earlier sentences and clauses are cut off. Without a
  // boundary the whole window is kept. The result is a view into the argument, which must outlive
  // it.
  size_t from = 0;
  clause_boundary().for_each_match(window, [&](const re::Match& m) {
    from = m.byte_end();
    return true;
  });
  return window.substr(from);
}

// Tells whether the words before a citation limit the revocation to some provisions, in which case
// the regulation as a whole is not revoked. It peels units and connectors off the end until
// something else appears, and the answer is true if a peeled unit had an article number or a scope
// anchor.
bool is_provision_scoped(std::string_view pre_citation) {
  if (pre_citation.empty()) return false;
  std::string_view tail = rstrip(pre_citation);
  if (tail.empty()) return false;
  if (reg::REVOCATION_ARBITRARY_SCOPE_RE().search(tail)) return true;
  bool seen_anchor = false;
  while (!tail.empty()) {
    // A unit counts only if it reaches the end of the remaining text. Both patterns must consume
    // at least one character there, since the loop depends on tail getting shorter.
    if (auto unit = reg::REVOCATION_SCOPE_UNIT_RE().search(tail); unit && unit->byte_end() == tail.size()) {
      if (unit->matched("pasal_num") || unit->matched("scope_anchor")) seen_anchor = true;
      tail = rstrip(tail.substr(0, unit->byte_start()));
      continue;
    }
    if (auto conn = reg::REVOCATION_SCOPE_CONNECTOR_RE().search(tail);
        conn && conn->byte_end() == tail.size()) {
      tail = rstrip(tail.substr(0, conn->byte_start()));
      continue;
    }
    break;
  }
  return seen_anchor;
}

// Covers the order in which the provision follows the citation. After leading punctuation is
// dropped, the unit must come at once and carry an article number.
bool is_provision_scoped_after(std::string_view post_citation) {
  if (reg::REVOCATION_ARBITRARY_SCOPE_RE().search(post_citation)) return true;
  const std::string_view rest = lstrip(post_citation, " ,;");
  auto m = reg::REVOCATION_SCOPE_UNIT_LEADING_RE().match(rest);
  return m && m->matched("pasal_num");
}

std::vector<std::string> revoked_ids_in_window(std::string_view window) {
  // The window's start and end complete the list of split points. Splits at 10 and 40 in a window
  // of 60 bytes give the items 0 to 10, 10 to 40 and 40 to 60.
  std::vector<size_t> bounds{0};
  reg::REVOCATION_ITEM_SPLIT_RE().for_each_match(window, [&](const re::Match& m) {
    bounds.push_back(m.byte_start());
    return true;
  });
  bounds.push_back(window.size());
  std::vector<std::string> ids;
  for (size_t i = 0; i + 1 < bounds.size(); ++i) {
    const std::string_view item = window.substr(bounds[i], bounds[i + 1] - bounds[i]);
    // One citation is read from each item, the first. The scope tests look at the text on either
    // side of it within the same item, so an article named in a neighbouring item has no effect.
    auto m = citation_pattern().search(item);
    if (!m) continue;
    if (is_provision_scoped(item.substr(0, m->byte_start())) ||
        is_provision_scoped_after(item.substr(m->byte_end())))
      continue;
    if (auto id = resolve_regulation_id_from_citation(citation_from_match(*m))) ids.push_back(std::move(*id));
  }
  return ids;
}

// The regulations are expected before the revoking words, so the search runs backwards from each
// indicator. The text after the last article heading is used, or a window of lines if there is no
// heading.
std::vector<std::string> extract_revoked_regulations(std::string_view text) {
  std::vector<std::string> ids;
  size_t floor = 0;
  reg::REVOCATION_INDICATOR_RE().for_each_match(text, [&](const re::Match& m) {
    const std::string_view preceding = text.substr(floor, m.byte_start() - floor);
    std::optional<size_t> heading_end;
    revocation_article_bound_re().for_each_match(preceding, [&](const re::Match& h) {
      // Overwritten on each match, so the last heading before the indicator remains.
      heading_end = h.byte_end();
      return true;
    });
    const std::string window = heading_end ? std::string(preceding.substr(*heading_end))
                                           : build_unstructured_revocation_window(preceding);
    for (std::string& id : revoked_ids_in_window(governed_revocation_clause(window)))
      push_unique(ids, std::move(id));
    // The next search starts after this indicator, which keeps one list from being credited to two
    // revocations.
    floor = m.byte_end();
    return true;
  });
  return ids;
}

// ---------------------------------------------------------------------------
// The driver.

IDRegulationParserMetadata extract_regulation_metadata(std::string_view full_text, std::string_view pdf_path,
                                                       const Json& metadata_overrides) {
  // Runs before any extraction, so a bad override throws at once and later reads can rely on the
  // types.
  const Json overrides = coerce_overrides(metadata_overrides);
  // A null pointer means that the key is absent and the value must be extracted. A pointer to a
  // JSON null means that the caller asked for no value. The pointers remain valid because
  // `overrides` is not changed.
  auto present = [&overrides](Key key) -> const Json* {
    auto it = overrides.find(to_string(key));
    return it == overrides.end() ? nullptr : &*it;
  };

  std::string title;
  if (const Json* v = present(Key::TITLE)) {
    title = text_value(*v);
  } else if (auto m = reg::REGULATION_TITLE_RE().search(prefix_chars(full_text, kTitleScanWindow))) {
    title = clean_heading(m->group());
  } else {
    title = path_stem(pdf_path);
  }

  const std::vector<std::string> candidates =
      extract_regulation_number_candidates(prefix_chars(full_text, kNumberScanWindow));
  std::optional<std::string> title_number;
  // Reads the final title, which may be an override or the file name, so a number with a slash in
  // either can become the regulation number.
  if (auto m = reg::REGULATION_NUMBER_RE().search(title)) {
    std::string n = remove_whitespace(m->group(1));
    if (n.find('/') != std::string::npos) title_number = std::move(n);
  }
  const auto header_number = synthesize_number_year(prefix_chars(full_text, kHeaderNumberWindow));
  auto [number, year] = resolve_regulation_number(title_number, header_number, candidates, full_text);
  // Wider than the int found in the text, because an override may hold any long long.
  long long year_value = year;
  if (const Json* v = present(Key::NUMBER)) number = text_value(*v);
  // Overrides replace number and year separately: a new number does not change the year that was
  // derived above.
  if (const Json* v = present(Key::YEAR)) year_value = v->get<long long>();

  std::string about;
  if (const Json* v = present(Key::ABOUT)) {
    about = text_value(*v);
  } else if (auto m = reg::TENTANG_RE().search(prefix_chars(full_text, kTitleScanWindow))) {
    about = clean_heading(m->group(1));
  }

  bool is_amendment = false;
  if (const Json* v = present(Key::IS_AMENDMENT)) {
    is_amendment = v->get<bool>();
  } else if (!reg::RATIFICATION_RE().match(about)) {
    is_amendment = reg::AMENDMENT_SUBJECT_RE().match(about).has_value();
  }

  std::vector<std::string> revokes;
  if (const Json* v = present(Key::REVOKES_REGULATIONS)) {
    revokes = text_list(*v);
  } else {
    // Needs is_amendment settled, since for an amendment the item bodies are removed before the
    // search.
    revokes = extract_revoked_regulations(strip_amendment_item_body(full_text, is_amendment));
  }

  std::string type;
  if (const Json* v = present(Key::LEGISLATION_TYPE)) {
    type = text_value(*v);
  } else {
    // Uses the final number, so a type code in an overridden number takes effect here.
    type = std::string(to_string(extract_legislation_type(number, full_text)));
  }
  std::optional<std::string> sub_type;
  if (const Json* v = present(Key::LEGISLATION_SUB_TYPE)) {
    sub_type = optional_text(*v);
  } else {
    sub_type = extract_legislation_sub_type(type, full_text);
  }

  std::vector<std::string> amends;
  if (const Json* v = present(Key::AMENDS_REGULATIONS)) {
    amends = text_list(*v);
  } else {
    amends = extract_amended_regulations(full_text, is_amendment);
    if (amends.empty()) {
      // Reached when no declaration gave an id. For a regulation that is not an amendment, the
      // derived number is none and the list stays empty.
      if (auto derived = qualify_amends_regulation(derive_amends_regulation(is_amendment, candidates, about),
                                                   type, sub_type))
        amends.push_back(std::move(*derived));
    }
  }

  auto [signing, enacted, effective] = extract_dates(full_text, suffix_chars(full_text, kTailScanWindow));
  auto date_override = [&](Key key, std::optional<CalendarDate>& field) {
    // A null override clears a date that was found in the text. Each override changes its own
    // field alone: the effective date was derived before this point and does not follow an
    // overridden signing date.
    if (const Json* v = present(key))
      field = v->is_null() ? std::nullopt : parse_iso_text(v->get<std::string>());
  };
  date_override(Key::DATE, signing);
  date_override(Key::ENACTED_ON, enacted);
  date_override(Key::EFFECTIVE_DATE, effective);

  IDRegulationParserMetadata r;
  r.title = title;
  r.regulation_number = number;
  r.year = year_value;
  r.is_amendment = is_amendment;
  r.legislation_type = type;
  r.legislation_sub_type = optional_json(sub_type);
  r.about = about;
  r.date = signing;
  r.enacted_on = enacted;
  r.effective_date = effective;
  r.amends_regulations = std::move(amends);
  r.revokes_regulations = std::move(revokes);
  if (const Json* v = present(Key::LEGAL_BASES)) {
    r.legal_bases = text_list(*v);
  } else {
    r.legal_bases = extract_legal_bases(full_text);
  }
  if (const Json* v = present(Key::ID)) {
    // Taken over as given, including null, which leaves the regulation without an id although one
    // could be built.
    r.regulation_id = *v;
  } else {
    r.regulation_id = optional_json(build_regulation_id(type, number, year_value, sub_type));
  }
  if (const Json* v = present(Key::VERSION_TAG)) {
    r.version_tag = *v;
  } else {
    // Uses the dates and year after the overrides, so an overridden effective date also becomes
    // the version tag unless the tag has an override of its own.
    r.version_tag = optional_json(build_version_tag(effective, enacted, signing, year_value));
  }
  return r;
}

}  // namespace vorn_tessary::parser::id_regulation
