// The identity of one Indonesian regulation read from its text: title,
// number and year, subject, amendment status, legislation type and sub-type,
// signing, enactment and effective dates, the regulations it amends, revokes
// and rests on, its regulation id and version tag, with curated overrides.
//   IDRegulationParserMetadata m = extract_regulation_metadata(text, "pp.pdf");
//   m.regulation_id   // "PP 21/2024"
//   resolve_regulation_reference("Undang-Undang Nomor 8 Tahun 2019")  // "UU 8/2019"
// Every function is pure over its arguments and the read-only pattern tables;
// threads may call them at once. The only side effect is the soft failure an
// unreadable date records (DateParseFailedError, reason only, no text).
// Offsets in this interface count code points, as Python's str indexes do.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/id_regulation/models.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::parser::id_regulation {

// Windows of the document text, in characters.
inline constexpr long kNumberScanWindow = 10000;
inline constexpr long kTitleScanWindow = 3000;
inline constexpr long kHeaderNumberWindow = 1000;
inline constexpr long kTailScanWindow = 5000;
inline constexpr long kYearScanWindow = 500;
inline constexpr long kHeaderScanWindow = 2000;
inline constexpr long kSubTypeMaxLength = 80;
inline constexpr int kUnstructuredWindowMaxLines = 6;
inline constexpr long kAmendmentCitationWindow = 160;
inline constexpr size_t kMinCandidatesForAmendment = 2;

// The first match of the preamble's opening words ("DENGAN RAHMAT",
// "MENIMBANG", "MENGINGAT", "MEMUTUSKAN") ends an upper-cased heading; a
// line holding nothing but an article heading ("Pasal 12") bounds a
// revocation clause.
const re::Pattern& preamble_boundary_re();
const re::Pattern& revocation_article_bound_re();

// The metadata record of a document. `full_text` is the "\n"-joined text of
// its non-boilerplate elements; only the stem of `pdf_path` is used (the
// title when no heading is found). `metadata_overrides` (null or an object
// keyed by the fifteen document-level keys) replaces the matching fields;
// other keys are ignored. Throws ValueError ("Override for '<key>' ...") for
// an override that cannot be coerced, before anything is read.
IDRegulationParserMetadata extract_regulation_metadata(std::string_view full_text, std::string_view pdf_path,
                                                       const Json& metadata_overrides = nullptr);

// The id of the regulation a short passage names by its first
// "Nomor N Tahun YYYY" (or a UUD by its year); none when unreadable.
std::optional<std::string> resolve_regulation_reference(std::string_view text);

// ---------------------------------------------------------------------------
// The steps, for tests and the Python surface.

// A copy with date keys as ISO texts (or null), the year an integer and the
// amendment flag a boolean. The four text keys must hold text and the three
// list keys lists of texts. Throws ValueError naming the key and the value.
Json coerce_overrides(const Json& metadata_overrides);

// The heading clean-up: cut at the first line holding lower-case text, white
// space runs as one blank, trailing " :,-" and surrounding white space gone.
std::string clean_heading(std::string_view raw);
std::string truncate_at_first_lowercase_line(std::string_view text);
// The last path component without its final suffix, as pathlib's stem.
std::string path_stem(std::string_view path);

std::vector<std::string> extract_regulation_number_candidates(std::string_view text);
std::optional<std::string> synthesize_number_year(std::string_view text);
std::pair<std::string, int> resolve_regulation_number(const std::optional<std::string>& title_number,
                                                      const std::optional<std::string>& header_number,
                                                      const std::vector<std::string>& number_candidates,
                                                      std::string_view full_text);
// The first match in `tail`, else in `full_text`.
std::optional<re::Match> search_tail_then_full(const re::Pattern& pattern, std::string_view tail,
                                               std::string_view full_text);

std::string regulation_id_prefix(std::string_view legislation_type,
                                 const std::optional<std::string>& legislation_sub_type = std::nullopt);
std::optional<std::string> build_regulation_id(
    std::string_view legislation_type, std::string_view regulation_number, long long year,
    const std::optional<std::string>& legislation_sub_type = std::nullopt);

// The keyword rules in order, and the types whose sub-type enters the id.
const std::vector<std::pair<std::string, LegislationType>>& legislation_type_keyword_rules();
bool sub_type_in_id(std::string_view legislation_type);
// Byte index of the first occurrence of `keyword` in the upper-cased header.
std::optional<size_t> find_earliest_keyword_position(std::string_view keyword, std::string_view header);
LegislationType extract_legislation_type(std::string_view regulation_number, std::string_view full_text);
std::optional<std::string> extract_legislation_sub_type(std::string_view legislation_type,
                                                        std::string_view text);

// A day, an Indonesian month name and a year; none (recorded) when unreadable.
std::optional<CalendarDate> parse_id_date(std::string_view day, std::string_view month_name,
                                          std::string_view year);
// (signing, enactment, effective) dates.
std::tuple<std::optional<CalendarDate>, std::optional<CalendarDate>, std::optional<CalendarDate>>
extract_dates(std::string_view full_text, std::string_view tail);
std::optional<std::string> build_version_tag(const std::optional<CalendarDate>& effective_date,
                                             const std::optional<CalendarDate>& enacted_on,
                                             const std::optional<CalendarDate>& signing_date, long long year);

// One citation of another regulation: the type phrase, the number as printed
// and the Tahun year when there is one.
struct Citation {
  std::string type;
  std::string number;
  std::optional<std::string> year;
};
// The citation pattern: a type word and up to 120 word, blank or hyphen
// characters that hold no further type word (so a sentence naming two
// regulations never joins them), "Nomor", the number, an optional Tahun.
const re::Pattern& citation_pattern();
Citation citation_from_match(const re::Match& match);
LegislationType resolve_citation_legislation_type(std::string_view item);
std::optional<std::string> resolve_regulation_id_from_citation(const Citation& citation);
int get_citation_year(std::string_view number, const std::optional<std::string>& year_group);

std::vector<std::string> extract_legal_bases(std::string_view full_text);

// Half-open code-point offsets into the document text.
struct TextSpan {
  long start;
  long end;
  bool operator==(const TextSpan&) const = default;
};
std::vector<TextSpan> find_amendment_item_body_spans(std::string_view full_text, bool is_amendment);
std::vector<TextSpan> find_amendment_quoted_payload_spans(std::string_view full_text, bool is_amendment);
std::string strip_amendment_item_body(std::string_view full_text, bool is_amendment);
bool is_within(long offset, const std::vector<TextSpan>& spans);

std::vector<std::string> extract_amended_regulations(std::string_view text, bool is_amendment);
std::optional<std::string> resolve_amended_id(std::string_view window);
std::optional<std::string> derive_amends_regulation(bool is_amendment,
                                                    const std::vector<std::string>& number_candidates,
                                                    std::string_view about);
std::optional<std::string> qualify_amends_regulation(const std::optional<std::string>& amends_number,
                                                     std::string_view legislation_type,
                                                     const std::optional<std::string>& legislation_sub_type);

std::vector<std::string> extract_revoked_regulations(std::string_view text);
std::string build_unstructured_revocation_window(std::string_view preceding);
// The part of a clause's window the revoking phrase governs: the window from
// its last sentence end or clause marker "(n)" on.
std::string_view governed_revocation_clause(std::string_view window);
std::vector<std::string> revoked_ids_in_window(std::string_view window);
bool is_provision_scoped(std::string_view pre_citation);
bool is_provision_scoped_after(std::string_view post_citation);

}  // namespace vorn_tessary::parser::id_regulation
