/*
 * Looks for traces of a damaged text layer and returns them as JSON findings. JSON elements are
 * first converted to CheckedElement values, which hold the fields the checks need or the fault met
 * while reading them. Each check then walks that list on its own, raising a stored fault only when
 * it needs the field concerned. Most header checks pair a loose pattern with a strict one and
 * report what only the loose one accepts in full. find_corruption runs the checks together and
 * removes document text from the findings unless it is asked for.
 */
#include "vorn_tessary/krv_router/id_regulation/id_regulation_corruption_checker.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/base/utf8.h"
#include "vorn_tessary/krv_router/id_regulation/whole_number.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/utils/regex.h"
#include "vorn_tessary/utils/text_number.h"

namespace vorn_tessary::krv_router::id_regulation {

namespace reg = ::vorn_tessary::id_regulation;

// The pattern is a single character class, so two bad characters side by side are two matches.
// Being a local static, it is compiled on first use and its address stays valid for the pair table
// below.
const re::Pattern& impossible_title_chars_re() {
  static const re::Pattern p(R"([{}\[\]|~^<>*_\\"])");
  return p;
}

// One or two marks directly between capitals match, and the match includes both letters. "A, B"
// does not match because of the space.
const re::Pattern& midword_punct_re() {
  static const re::Pattern p(R"([A-Z][,."']{1,2}[A-Z])");
  return p;
}

// This also matches a clean year such as 2020, so the caller has to look for the letter O itself.
const re::Pattern& year_like_re() {
  static const re::Pattern p(R"(\b[12][0-9O]{3}\b)");
  return p;
}

// The order matters: a double quote belongs to both patterns, and the first pattern to match a
// stretch of text claims it.
const std::array<std::pair<std::string_view, const re::Pattern*>, 2>& title_char_corruption_patterns() {
  static const std::array<std::pair<std::string_view, const re::Pattern*>, 2> patterns = {
      {{"impossible_char", &impossible_title_chars_re()}, {"midword_punctuation", &midword_punct_re()}}};
  return patterns;
}

namespace {

Json title_finding(std::string_view field, std::string_view kind, std::string_view match,
                   std::string context) {
  Json f = Json::object();
  f["field"] = std::string(field);
  f["kind"] = std::string(kind);
  f["match"] = std::string(match);
  f["context"] = std::move(context);
  return f;
}

// One finding per artefact: a match overlapping an earlier one (of either
// pattern) is dropped, so a double quote inside an upper-case word counts once.
void find_char_corruption(std::string_view field, std::string_view text, Json& out) {
  // Half-open ranges already reported. In A"B the quote is claimed as [1, 2); the mid-word match
  // [0, 3) then overlaps, since 0 < 2 and 1 < 3, and is dropped.
  std::vector<std::pair<long, long>> claimed;
  for (const auto& [kind, pattern] : title_char_corruption_patterns()) {
    pattern->for_each_match(text, [&, &kind = kind](const re::Match& m) {
      const long start = m.start(), end = m.end();
      const bool overlaps = std::any_of(claimed.begin(), claimed.end(),
                                        [&](const auto& c) { return start < c.second && c.first < end; });
      if (!overlaps) {
        claimed.emplace_back(start, end);
        // The lower bound is clamped because Python slicing counts a negative index from the end:
        // a match at 4 would otherwise start its context at -11.
        out.push_back(title_finding(
            field, kind, m.group(),
            py_slice(text, std::max(0L, start - TITLE_CHAR_CONTEXT_CHARS), end + TITLE_CHAR_CONTEXT_CHARS)));
      }
      return true;
    });
  }
}

// "2O2O" gives a finding and "2020" does not. The context here is the match alone, without
// surrounding text.
void find_year_o_corruption(std::string_view field, std::string_view text, Json& out) {
  year_like_re().for_each_match(text, [&](const re::Match& m) {
    if (m.group().find('O') != std::string_view::npos) {
      out.push_back(title_finding(field, "letter_o_in_year", m.group(), std::string(m.group())));
    }
    return true;
  });
}

// The matched characters of a[alo:ahi] and b[blo:bhi]: the longest common
// run (earliest in a, then earliest in b), then the same on each side of it.
size_t matched_characters(const std::u32string& a, const std::u32string& b, size_t alo, size_t ahi,
                          size_t blo, size_t bhi) {
  // A stack of ranges replaces recursion; their order is irrelevant because only the sum is kept.
  // For "PENJEI,ASAN" and "PENJELASAN" the first run is "PENJE" (5), then the right-hand rest
  // yields "ASAN" (4), which makes 9.
  size_t total = 0;
  std::vector<std::array<size_t, 4>> pending = {{alo, ahi, blo, bhi}};
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  while (!pending.empty()) {
    const auto [al, ah, bl, bh] = pending.back();
    pending.pop_back();
    size_t best_i = al, best_j = bl, best = 0;
    std::fill(prev.begin(), prev.end(), 0);
    for (size_t i = al; i < ah; ++i) {
      for (size_t j = bl; j < bh; ++j) {
        // Length of the common run ending at a[i] and b[j], which extends the run ending one
        // character earlier in both.
        cur[j + 1] = a[i] == b[j] ? prev[j] + 1 : 0;
        // The strict comparison keeps the first of several equally long runs, which gives the
        // earliest position in a and then in b.
        if (cur[j + 1] > best) {
          best = cur[j + 1];
          best_i = i + 1 - best;
          best_j = j + 1 - best;
        }
      }
      std::swap(prev, cur);
      // Column bl is read but never written within a range. Clearing both rows stops a value left
      // by an earlier range from extending a run across the left edge.
      std::fill(cur.begin(), cur.end(), 0);
    }
    // An empty range also ends here, because its loops never run.
    if (best == 0) continue;
    total += best;
    pending.push_back({al, best_i, bl, best_j});
    pending.push_back({best_i + best, ah, best_j + best, bh});
  }
  return total;
}

// Whether `text` begins with `prefix` (lower-case ASCII letters) in any case.
// No other character folds to an ASCII letter but for "s" and "k", which
// the prefixes used here do not hold.
bool starts_with_ascii_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  // Setting bit 0x20 maps an ASCII capital to its small letter, 'B' (0x42) to 'b' (0x62), so the
  // prefix must be given in lower case.
  for (size_t i = 0; i < prefix.size(); ++i)
    if ((static_cast<unsigned char>(text[i]) | 0x20) != static_cast<unsigned char>(prefix[i])) return false;
  return true;
}

}  // namespace

// The token runs to the next white space, so stray characters stay in it for comparison with the
// strict reading. Nothing anchors the end, so a title may follow on the same line.
const re::Pattern& loose_chapter_re() {
  static const re::Pattern p(R"(^BAB\s+(\S+))", re::IGNORECASE);
  return p;
}

const re::Pattern& arabic_chapter_re() {
  static const re::Pattern p(R"(^\d+$)");
  return p;
}

// Plain numerals of two or more letters match too, since the last letter may itself be a roman
// one: "XI" reads as X plus I. Case matters here.
const re::Pattern& inserted_chapter_suffix_re() {
  static const re::Pattern p(R"(^[IVXLCDM]+[A-Z]$)");
  return p;
}

// White space is optional, so "Pasal5" and "Pasal 5" both match, but a second word on the line
// rules it out.
const re::Pattern& loose_pasal_re() {
  static const re::Pattern p(R"(^Pasal\s*(\S+)$)", re::IGNORECASE);
  return p;
}

const re::Pattern& roman_token_re() {
  static const re::Pattern p(R"(^[IVXLCDM]+$)", re::IGNORECASE);
  return p;
}

const re::Pattern& has_digit_re() {
  static const re::Pattern p(R"(\d)");
  return p;
}

namespace {

bool is_explanation_structure(const CheckedElement& element) {
  return element.structure_text && reg::contains_tag(EXPLANATION_STRUCTURES, *element.structure_text);
}

// The element's stripped text; KeyError or TypeError when it has none.
std::string_view element_text(const CheckedElement& element) {
  element.text_fault.raise();
  return element.text;
}

// Returns the same element; going through this call ensures that a metadata fault is raised before
// any metadata value is used.
const CheckedElement& element_metadata(const CheckedElement& element) {
  element.metadata_fault.raise();
  return element;
}

}  // namespace

// With kind kNone this would throw TypeError, so raise() tests the kind before calling it.
void CheckedElement::Fault::raise_fault() const {
  if (kind == kKeyError) throw KeyError(message);
  throw TypeError(message);
}

CheckedElement::Fault CheckedElement::Fault::missing(std::string key) { return {kKeyError, std::move(key)}; }
CheckedElement::Fault CheckedElement::Fault::wrong_type(std::string message) {
  return {kTypeError, std::move(message)};
}

// A malformed element is stored as a fault, not thrown. The text and metadata faults are separate,
// so a check that reads only the text still works on an element without metadata.
CheckedElement CheckedElement::from_json(const Json& element) {
  CheckedElement out;
  if (!element.is_object()) {
    out.text_fault = out.metadata_fault =
        Fault::wrong_type(std::string("element must be a mapping, not ") + py_type_name(element));
    return out;
  }
  auto text = element.find("text");
  if (text == element.end()) {
    out.text_fault = Fault::missing("text");
  } else if (!text->is_string()) {
    out.text_fault = Fault::wrong_type(std::string("element text must be str, not ") + py_type_name(*text));
  } else {
    out.text = strip(text->get_ref<const std::string&>());
  }
  auto metadata = element.find("metadata");
  if (metadata == element.end()) {
    out.metadata_fault = Fault::missing("metadata");
  } else if (!metadata->is_object()) {
    out.metadata_fault =
        Fault::wrong_type(std::string("element metadata must be a mapping, not ") + py_type_name(*metadata));
  } else {
    // An absent key and an explicit null both become null, so findings can copy the value without
    // testing for it.
    auto field = [&](const char* key) {
      auto it = metadata->find(key);
      return it == metadata->end() ? Json(nullptr) : *it;
    };
    out.page_number = field("page_number");
    out.chapter_number = field("regulation_chapter_number");
    // A string is kept as a view into the JSON. A value of another type goes to `structure`, where
    // findings still report it although it matches no tag.
    auto structure = metadata->find("regulation_structure");
    if (structure != metadata->end() && structure->is_string()) {
      out.structure_text = structure->get_ref<const std::string&>();
    } else {
      out.structure = field("regulation_structure");
    }
  }
  return out;
}

std::vector<CheckedElement> checked_elements(const Json& elements) {
  if (!elements.is_array())
    throw TypeError(std::string("'") + py_type_name(elements) + "' object is not iterable");
  std::vector<CheckedElement> out;
  out.reserve(elements.size());
  // Malformed elements keep their place in the list, so the indexes in the findings are positions
  // in the input array.
  for (const Json& element : elements) out.push_back(CheckedElement::from_json(element));
  return out;
}

// Lengths are counted in code points, not bytes. Returning early for two empty texts avoids
// dividing by zero.
double similarity_ratio(std::string_view a, std::string_view b) {
  const std::u32string ua = decode_utf8(a), ub = decode_utf8(b);
  const size_t length = ua.size() + ub.size();
  if (length == 0) return 1.0;
  return 2.0 * static_cast<double>(matched_characters(ua, ub, 0, ua.size(), 0, ub.size())) /
         static_cast<double>(length);
}

std::optional<std::string> match_scan_error_keyword(std::string_view word) {
  if (word.empty() || !is_upper(word)) return std::nullopt;
  const size_t length = decode_utf8(word).size();
  for (std::string_view keyword : SCAN_ERROR_KEYWORDS) {
    // The lengths are unsigned, so the smaller is taken from the larger; a plain subtraction would
    // wrap around.
    const size_t diff = length > keyword.size() ? length - keyword.size() : keyword.size() - length;
    if (diff > SCAN_ERROR_MAX_LEN_DIFF || word.starts_with(keyword)) continue;
    // "PENJEI,ASAN" has 11 characters and shares 9 with the 10 of "PENJELASAN": 18 / 21 is about
    // 0.857, just over the threshold.
    if (similarity_ratio(word, keyword) >= SCAN_ERROR_SIMILARITY_THRESHOLD) return std::string(keyword);
  }
  return std::nullopt;
}

// The converted elements hold views into `elements`, which outlives this call. The other JSON
// overloads rely on the same thing.
Json find_keyword_scan_error(const Json& elements) {
  return find_keyword_scan_error(checked_elements(elements));
}

Json find_keyword_scan_error(const std::vector<CheckedElement>& elements) {
  Json findings = Json::array();
  size_t index = 0;
  for (const CheckedElement& element : elements) {
    // The index advances before any `continue`, so skipped elements still count.
    const size_t i = index++;
    // Both faults are raised for every element, even one skipped just below. The text comes first,
    // so an element lacking both reports the text.
    const std::string_view text = element_text(element);
    const CheckedElement& metadata = element_metadata(element);
    if (text.empty() || is_explanation_structure(metadata)) continue;
    // The first word: up to the first white space (ASCII read byte-wise).
    std::string_view word = text;
    for (size_t k = 0; k < word.size();) {
      // Decoding moves k past the character, so its start is saved to cut the word before the
      // white space.
      const size_t start = k;
      const unsigned char byte = static_cast<unsigned char>(word[k]);
      const char32_t cp = byte < 0x80 ? (++k, char32_t{byte}) : next_code_point(word, k);
      if (is_py_whitespace(cp)) {
        word = word.substr(0, start);
        break;
      }
    }
    // A near miss has 7 to 13 characters: 7 to 52 bytes (stripping only
    // shortens the word).
    if (word.size() < 7) continue;
    word = rstrip(word, ":.");
    // The lower bound is tested again because stripping may have shortened the word: "MEMUTU:" has
    // 7 bytes before it and 6 after.
    if (word.size() < 7 || word.size() > 52) continue;
    const std::optional<std::string> keyword = match_scan_error_keyword(word);
    if (!keyword) continue;
    Json finding = Json::object();
    finding["element_index"] = i;
    finding["page"] = metadata.page_number;
    finding["text"] = std::string(text);
    finding["keyword"] = *keyword;
    // Rounding affects only the reported value (0.857 becomes 0.86); the threshold was applied to
    // the exact ratio.
    finding["similarity"] = round_half_even(similarity_ratio(word, *keyword), 2);
    finding["structure"] = metadata.structure_value();
    findings.push_back(std::move(finding));
  }
  return findings;
}

// The token picks the kind, and only the strict pattern of that kind can then clear the line. A
// token that is neither roman nor holds a digit, as in "Pasal ini", is ordinary prose and gives
// nullopt.
std::optional<std::string> classify_glued_pasal(std::string_view text) {
  // The loose pattern begins with "pa" in either case: most lines end here.
  if (!starts_with_ascii_nocase(text, "pa")) return std::nullopt;
  const auto loose = loose_pasal_re().match(text);
  if (!loose) return std::nullopt;
  const std::string_view token = loose->group(1);
  if (roman_token_re().match_span(token)) {
    if (reg::ARTICLE_ROMAN_RE().match_span(text)) return std::nullopt;
    return std::string("roman");
  }
  if (has_digit_re().search_span(token)) {
    if (reg::ARTICLE_HEADER_RE().match_span(text)) return std::nullopt;
    return std::string("numeral");
  }
  return std::nullopt;
}

Json find_glued_pasal_headers(const Json& elements) {
  return find_glued_pasal_headers(checked_elements(elements));
}

Json find_glued_pasal_headers(const std::vector<CheckedElement>& elements) {
  Json findings = Json::array();
  size_t index = 0;
  for (const CheckedElement& element : elements) {
    const size_t i = index++;
    const std::string_view text = element_text(element);
    const std::optional<std::string> kind = classify_glued_pasal(text);
    if (!kind) continue;
    // Metadata is read only once a line is to be reported, so other lines may lack it without
    // failing the call.
    const CheckedElement& metadata = element_metadata(element);
    Json finding = Json::object();
    finding["element_index"] = i;
    finding["page"] = metadata.page_number;
    finding["text"] = std::string(text);
    finding["kind"] = *kind;
    finding["structure"] = metadata.structure_value();
    findings.push_back(std::move(finding));
  }
  return findings;
}

Json find_corruption(const Json& elements, std::optional<std::string_view> title,
                     std::optional<std::string_view> about, bool include_text) {
  return find_corruption(checked_elements(elements), title, about, include_text);
}

Json find_corruption(const std::vector<CheckedElement>& elements, std::optional<std::string_view> title,
                     std::optional<std::string_view> about, bool include_text) {
  // The header scan runs once and its findings are then split by kind, each list keeping element
  // order.
  const Json glued = find_glued_pasal_headers(elements);
  auto of_kind = [&](std::string_view kind) {
    Json out = Json::array();
    for (const Json& f : glued) {
      if (f.at("kind") == kind) out.push_back(f);
    }
    return out;
  };
  Json result = Json::object();
  result["corrupted_chapters"] = find_corrupted_chapter_headers(elements);
  result["chapter_gaps"] = find_chapter_sequence_gaps(elements);
  result["glued_pasal_roman"] = of_kind("roman");
  result["glued_pasal_numeral"] = of_kind("numeral");
  result["keyword_scan_error"] = find_keyword_scan_error(elements);
  result["corrupt_title_chars"] = find_corrupt_title_chars(title, about);
  if (!include_text) {
    for (auto& [key, findings] : result.items()) {
      for (Json& f : findings) {
        // A gap finding has neither key and a title finding only "context", so absent keys are
        // expected here.
        for (std::string_view key : FINDING_TEXT_KEYS) f.erase(std::string(key));
      }
    }
  }
  return result;
}

Json find_corrupted_chapter_headers(const Json& elements) {
  return find_corrupted_chapter_headers(checked_elements(elements));
}

Json find_corrupted_chapter_headers(const std::vector<CheckedElement>& elements) {
  Json findings = Json::array();
  size_t index = 0;
  for (const CheckedElement& element : elements) {
    const size_t i = index++;
    const std::string_view text = element_text(element);
    if (!starts_with_ascii_nocase(text, "bab")) continue;  // the loose pattern's start
    const auto loose = loose_chapter_re().match(text);
    if (!loose) continue;
    const std::string_view full_token = loose->group(1);
    // Digits alone, or a numeral with one added letter, are accepted forms and never reach the
    // strict comparison.
    if (arabic_chapter_re().match_span(full_token) || inserted_chapter_suffix_re().match_span(full_token))
      continue;
    const auto strict = reg::CHAPTER_RE().match(text);
    // A strict match is not enough, since it may stop partway through the token. In that case the
    // finding shows both readings; with no strict match at all, matched_token is null.
    if (strict && strict->group(1) == full_token) continue;
    const CheckedElement& metadata = element_metadata(element);
    Json finding = Json::object();
    finding["element_index"] = i;
    finding["page"] = metadata.page_number;
    finding["text"] = std::string(text);
    finding["full_token"] = std::string(full_token);
    finding["matched_token"] = strict ? Json(std::string(strict->group(1))) : Json(nullptr);
    finding["assigned_chapter_number"] = metadata.chapter_number;
    findings.push_back(std::move(finding));
  }
  return findings;
}

Json find_chapter_sequence_gaps(const Json& elements) {
  return find_chapter_sequence_gaps(checked_elements(elements));
}

Json find_chapter_sequence_gaps(const std::vector<CheckedElement>& elements) {
  const std::string chapter_header(reg::to_string(reg::RegulationStructure::CHAPTER_HEADER));
  Json findings = Json::array();
  std::optional<WholeNumber> previous;
  size_t previous_index = 0;
  size_t index = 0;
  for (const CheckedElement& element : elements) {
    const size_t i = index++;
    const CheckedElement& metadata = element_metadata(element);
    if (!metadata.structure_is(chapter_header)) continue;
    const std::optional<WholeNumber> number = read_whole_number(metadata.chapter_number);
    // Chapter 3 followed by 4 is no gap; 3 followed by 6 is one, with 4 and 5 missing. A repeated
    // or falling number is not reported.
    if (number && previous && WholeNumber::compare(*number, previous->plus_one()) > 0) {
      Json finding = Json::object();
      finding["after_element_index"] = previous_index;
      finding["before_element_index"] = i;
      finding["missing_chapter_numbers"] = numbers_between(*previous, *number, MAX_MISSING_CHAPTER_NUMBERS);
      findings.push_back(std::move(finding));
    }
    // An unreadable number clears `previous`, so no gap is measured across it: 3, unreadable, 7
    // gives no finding. A lower number becomes the new starting point.
    previous = number;
    previous_index = i;
  }
  return findings;
}

Json find_corrupt_title_chars(std::optional<std::string_view> title, std::optional<std::string_view> about) {
  Json findings = Json::array();
  // A missing text is treated as empty, which none of the patterns can match.
  for (const auto& [field, text] : {std::pair{std::string_view("title"), title.value_or("")},
                                    std::pair{std::string_view("about"), about.value_or("")}}) {
    find_char_corruption(field, text, findings);
    find_year_o_corruption(field, text, findings);
  }
  return findings;
}

}  // namespace vorn_tessary::krv_router::id_regulation
