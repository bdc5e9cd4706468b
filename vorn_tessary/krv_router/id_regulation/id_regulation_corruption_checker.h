// Signs of a damaged PDF text layer in a parsed regulation. `find_corruption`
// runs every check over the parser's element dictionaries and the extracted
// title and subject line: the chapter heading checks (a numeral the strict
// chapter pattern reads only in part, jumps in the chapter numbering), the
// glued article-header check (a one-token "Pasal" line the strict header
// patterns refuse), the title character check (characters that never occur in a regulation title,
// punctuation inside an upper-case word, years written with the letter O)
// and the keyword scan-error check (a line whose first word is an all-caps
// near miss of "PENJELASAN" or "MEMUTUSKAN").
//   Json result = find_corruption(elements, title, about);
//   result["chapter_gaps"]  // [] when the numbering has no jump
//   Json findings = find_corrupt_title_chars("UU NOMOR 11 TAHUN 2O2O", std::nullopt);
//   findings[0]["kind"]  // "letter_o_in_year"
//   match_scan_error_keyword("PENJEI,ASAN")  // "PENJELASAN"
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::krv_router::id_regulation {

// One element as the checks read it: its stripped text and the three
// metadata values they use ("page_number", "regulation_structure",
// "regulation_chapter_number"; null when absent), or the fault reading
// them meets, raised only when a check reads it. Texts are views: the
// storage they point into (the JSON or the caller's objects) must outlive
// the checks.
struct CheckedElement {
  struct Fault {
    enum Kind { kNone, kKeyError, kTypeError };
    Kind kind = kNone;
    std::string message;
    void raise() const {
      if (kind != kNone) raise_fault();
    }
    [[noreturn]] void raise_fault() const;
    static Fault missing(std::string key);
    static Fault wrong_type(std::string message);
  };
  std::string_view text;
  Fault text_fault;
  Fault metadata_fault;
  Json page_number, chapter_number;
  // "regulation_structure": the text when it is one, else `structure`.
  std::optional<std::string_view> structure_text;
  Json structure;
  bool structure_is(std::string_view tag) const { return structure_text && *structure_text == tag; }
  Json structure_value() const { return structure_text ? Json(std::string(*structure_text)) : structure; }
  static CheckedElement from_json(const Json& element);
};

// The elements of a JSON array; TypeError for anything else.
std::vector<CheckedElement> checked_elements(const Json& elements);

// Characters of context kept on each side of a character-pattern match.
inline constexpr long TITLE_CHAR_CONTEXT_CHARS = 15;
// The title's character patterns with their finding kinds, in the order
// applied: impossible characters ("{", "|", "*", ...), then punctuation
// inside an upper-case word; and the year-like words whose "O" is a zero.
const re::Pattern& impossible_title_chars_re();
const re::Pattern& midword_punct_re();
const std::array<std::pair<std::string_view, const re::Pattern*>, 2>& title_char_corruption_patterns();
const re::Pattern& year_like_re();

// The finding keys that hold document text, left out unless asked for.
inline constexpr std::array<std::string_view, 2> FINDING_TEXT_KEYS = {"text", "context"};

// Findings {"field", "kind", "match", "context"}: the title's character
// findings, its year findings, then the same for the subject line. A null
// or empty text has none. Raises ValueError for text that is not UTF-8.
Json find_corrupt_title_chars(std::optional<std::string_view> title, std::optional<std::string_view> about);

// {"corrupted_chapters", "chapter_gaps", "glued_pasal_roman",
// "glued_pasal_numeral", "keyword_scan_error", "corrupt_title_chars"}, each
// a list of findings; without `include_text` the findings hold no "text" and
// no "context". Every check runs; an element without a text or metadata
// where a check reads it fails the call (KeyError or TypeError).
Json find_corruption(const Json& elements, std::optional<std::string_view> title,
                     std::optional<std::string_view> about, bool include_text = false);
Json find_corruption(const std::vector<CheckedElement>& elements, std::optional<std::string_view> title,
                     std::optional<std::string_view> about, bool include_text = false);

// "roman" or "numeral" for a stripped line shaped like a one-token article
// header ("Pasal" and one token) that the strict pattern of its kind
// refuses; nullopt otherwise.
std::optional<std::string> classify_glued_pasal(std::string_view text);

// Findings {"element_index", "page", "text", "kind", "structure"} of the
// lines classify_glued_pasal reports, in element order.
Json find_glued_pasal_headers(const Json& elements);
Json find_glued_pasal_headers(const std::vector<CheckedElement>& elements);

// The chapter heading patterns: "BAB" and its number token, a token of
// digits only, and a roman number with one inserted letter ("IVA").
const re::Pattern& loose_chapter_re();
const re::Pattern& arabic_chapter_re();
const re::Pattern& inserted_chapter_suffix_re();
// The article header patterns: "Pasal" and one token, a token of roman
// letters in any case, a token holding a digit.
const re::Pattern& loose_pasal_re();
const re::Pattern& roman_token_re();
const re::Pattern& has_digit_re();

// The most missing chapter numbers one gap finding lists.
inline constexpr size_t MAX_MISSING_CHAPTER_NUMBERS = 1000;

// Findings {"element_index", "page", "text", "full_token", "matched_token",
// "assigned_chapter_number"} for lines beginning with "BAB" whose number
// token the strict chapter pattern does not read whole. Raises KeyError or
// TypeError for an element without a text (or, when it yields a finding,
// without metadata).
Json find_corrupted_chapter_headers(const Json& elements);
Json find_corrupted_chapter_headers(const std::vector<CheckedElement>& elements);

// Findings {"after_element_index", "before_element_index",
// "missing_chapter_numbers"} for each jump in the numbers of the chapter
// headers. Numbers of any length are compared exactly; each list holds at
// most the first 1,000 missing numbers (and stops at the first that exceeds
// a 64-bit integer).
Json find_chapter_sequence_gaps(const Json& elements);
Json find_chapter_sequence_gaps(const std::vector<CheckedElement>& elements);

// The structural keywords a scan error may mangle, tried in order, and the
// elucidation tags whose elements the keyword check skips.
inline constexpr std::array<std::string_view, 2> SCAN_ERROR_KEYWORDS = {"PENJELASAN", "MEMUTUSKAN"};
inline constexpr std::array<::vorn_tessary::id_regulation::RegulationStructure, 5> EXPLANATION_STRUCTURES = {
    ::vorn_tessary::id_regulation::RegulationStructure::EXPLANATION,
    ::vorn_tessary::id_regulation::RegulationStructure::EXPLANATION_ARTICLE_HEADER,
    ::vorn_tessary::id_regulation::RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER,
    ::vorn_tessary::id_regulation::RegulationStructure::EXPLANATION_AMENDMENT_ITEM,
    ::vorn_tessary::id_regulation::RegulationStructure::EXPLANATION_BODY};
inline constexpr double SCAN_ERROR_SIMILARITY_THRESHOLD = 0.85;
inline constexpr size_t SCAN_ERROR_MAX_LEN_DIFF = 3;

// Python's difflib.SequenceMatcher(None, a, b).ratio() over code points,
// without junk: 2 * matched characters / (len(a) + len(b)); 1.0 for two
// empty texts. Not symmetric: the candidate is `a`, the keyword `b`.
double similarity_ratio(std::string_view a, std::string_view b);

// The keyword `word` is a near miss of: all-caps, within three characters
// of its length, neither the keyword nor the keyword with more after it,
// and a ratio of at least 0.85. Nullopt otherwise.
std::optional<std::string> match_scan_error_keyword(std::string_view word);

// Findings {"element_index", "page", "text", "keyword", "similarity",
// "structure"} for the elements (dictionaries) whose first word, trailing
// ":" and "." removed, is a near miss; elucidation elements are skipped.
// Raises KeyError or TypeError for an element without a text or metadata.
Json find_keyword_scan_error(const Json& elements);
Json find_keyword_scan_error(const std::vector<CheckedElement>& elements);

}  // namespace vorn_tessary::krv_router::id_regulation
