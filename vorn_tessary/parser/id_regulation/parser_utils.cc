/*
 * Gives the regulation parser its shared text and JSON helpers: page furniture detection,
 * splitting of merged elements, and recognition of headings, amendment directives and list
 * markers. Elements are JSON objects whose "text" and "metadata" are read through two tolerant
 * accessors, so a missing entry acts as an empty one. Furniture is found by comparing elements
 * across pages, stored as a metadata flag, and read back by the boilerplate tests that filter
 * content. The pre-splitters share one loop and differ only in the function that cuts a text into
 * pieces. Heading and amendment matchers mostly try a strict pattern before a wider one, so the
 * order of the tests is part of the result.
 */
#include "vorn_tessary/parser/id_regulation/parser_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using Key = reg::RegulationParserMetadataKey;

// Static, because `metadata_of` hands out a reference to it that must outlive the call.
const Json& empty_object() {
  static const Json empty = Json::object();
  return empty;
}

// An element's text ("" when missing or empty) and metadata ({} likewise).
std::string_view text_of(const Json& element) {
  // `find` on a JSON value that is not an object gives `end()`, so such an element reads as empty
  // text. The view points into the element and is valid only while that string lives unchanged.
  auto it = element.find("text");
  if (it == element.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// The reference points into the element or to the shared empty object, so a caller that wants to
// change the metadata has to copy it first.
const Json& metadata_of(const Json& element) {
  auto it = element.find("metadata");
  if (it == element.end() || !it->is_object()) return empty_object();
  return *it;
}

// Python's white space, with a byte test for ASCII: returns the length of
// the white-space character at `i`, or 0.
size_t whitespace_at(std::string_view s, size_t i) {
  // `i` must be inside `s`. The range 0x1c to 0x1f is included because Python's `split` treats
  // those four separators as white space.
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f)) ? 1 : 0;
  size_t j = i;
  return is_py_whitespace(next_code_point(s, j)) ? j - i : 0;
}

// " ".join(text.split()), in one pass: runs of ASCII that is no white
// space are copied whole.
std::string collapse_whitespace(std::string_view s) {
  // The input size is enough room: each space written stands for at least one white-space byte
  // that was skipped.
  std::string out(s.size(), '\0');
  char* o = out.data();
  char* const begin = o;
  bool gap = false;
  size_t i = 0;
  const size_t n = s.size();
  auto ascii_space = [](unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t j = i;
    if (c < 0x80) {
      if (ascii_space(c)) {
        // A gap is only noted here and written before the next word. Leading white space is
        // ignored because nothing has been output, and a trailing gap is never written: "  a \n b
        // " becomes "a b".
        gap = o != begin;
        ++i;
        continue;
      }
      do {
        ++j;
      } while (j < n && static_cast<unsigned char>(s[j]) < 0x80 &&
               !ascii_space(static_cast<unsigned char>(s[j])));
    } else {
      if (size_t w = whitespace_at(s, i)) {
        gap = o != begin;
        i += w;
        continue;
      }
      next_code_point(s, j);  // the whole character: its tail bytes are no white space
    }
    if (gap) *o++ = ' ';
    gap = false;
    std::memcpy(o, s.data() + i, j - i);
    o += j - i;
    i = j;
  }
  out.resize(static_cast<size_t>(o - begin));
  return out;
}

// " ".join(text.split()) as a view: `text` itself when it is ASCII with
// single spaces between words only (most lines), else the folded text
// kept in `buffer`.
std::string_view fold_whitespace(std::string_view text, std::string& buffer) {
  // After the loop this flag means "needs folding". "a b" ends with it false and is returned as it
  // is; "a b " ends on a space with it true, which catches trailing white space. The result views
  // `text` or `buffer`, so both must outlive it.
  bool after_space = true;  // a leading space needs folding
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // A character outside ASCII may itself be white space, so such a text goes to the full folding
    // without a closer look.
    if (c >= 0x80) {
      after_space = true;
      break;
    }
    const bool space = c == ' ' || (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x1f);
    if (space && (c != ' ' || after_space)) {
      after_space = true;
      break;
    }
    after_space = space;
  }
  if (text.empty() || !after_space) return text;
  buffer = collapse_whitespace(text);
  return buffer;
}

// Python's str.splitlines(): the line boundaries are dropped.
std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  size_t start = 0, i = 0;
  while (i < s.size()) {
    size_t j = i;
    const char32_t cp = next_code_point(s, j);
    const bool boundary = cp == U'\n' || cp == U'\r' || cp == U'\v' || cp == U'\f' || cp == 0x1c ||
                          cp == 0x1d || cp == 0x1e || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!boundary) {
      i = j;
      continue;
    }
    lines.push_back(s.substr(start, i - start));
    // "\r\n" is one boundary; without this step it would yield an extra empty line.
    if (cp == U'\r' && j < s.size() && s[j] == '\n') ++j;
    i = start = j;
  }
  // Text after the last boundary is a line only when there is some: "a\n" gives one line, while
  // "a\n\nb" gives three with an empty one in the middle.
  if (start < s.size()) lines.push_back(s.substr(start));
  return lines;
}

std::string join(const std::vector<std::string_view>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The group's byte range in the subject, for a named group.
std::pair<size_t, size_t> group_bytes(const re::Pattern& pattern, const re::Match& m, std::string_view name) {
  // A name the pattern lacks yields `npos` twice, and `substr` throws for such a start, so callers
  // must ask for a group the pattern defines.
  for (const auto& [group_name, number] : pattern.groupindex()) {
    if (group_name == name) return {m.byte_start(number), m.byte_end(number)};
  }
  return {std::string_view::npos, std::string_view::npos};
}

// Decodes whole code points, so a digit may take several bytes. "12" goes 0, 1, 12; an empty text
// gives 0.
long long digits_value(std::string_view digits) {
  long long value = 0;
  size_t i = 0;
  while (i < digits.size()) {
    const char32_t cp = next_code_point(digits, i);
    value = value * 10 + reg::digit_value(cp);
  }
  return value;
}

}  // namespace

// Copies the source element, so fields other than the text carry over to each piece. Its metadata
// comes out as an object even when the source had none or had another type there.
Json piece_element(const Json& element, std::string text) {
  Json out = element;
  out["metadata"] = metadata_of(element);
  out["text"] = std::move(text);
  return out;
}

// The entries are pointers into the element's own metadata, null where the key is absent. They
// hold only while the element is alive and its metadata is not modified.
ElementFacts read_element_facts(const Json& element) {
  const Json& meta = metadata_of(element);
  auto entry = [&meta](std::string_view key) -> const Json* {
    auto it = meta.find(key);
    return it == meta.end() ? nullptr : &*it;
  };
  return {text_of(element), entry(reg::PAGE_FURNITURE_METADATA_KEY), entry("page_number"),
          entry("coordinates")};
}

// ---------------------------------------------------------------------------

Json build_document_metadata(const IDRegulationParserMetadata& r) {
  // A missing date becomes an explicit null, so the result has the same set of keys for each
  // record. `build_page_boilerplate_element` can then overlay it and replace stale values.
  auto iso = [](const std::optional<CalendarDate>& d) { return d ? Json(d->iso()) : Json(nullptr); };
  Json out = Json::object();
  out[to_string(Key::TITLE)] = r.title;
  out[to_string(Key::NUMBER)] = r.regulation_number;
  out[to_string(Key::YEAR)] = r.year;
  out[to_string(Key::IS_AMENDMENT)] = r.is_amendment;
  out[to_string(Key::LEGISLATION_TYPE)] = r.legislation_type;
  out[to_string(Key::LEGISLATION_SUB_TYPE)] = r.legislation_sub_type;
  out[to_string(Key::ABOUT)] = r.about;
  out[to_string(Key::DATE)] = iso(r.date);
  out[to_string(Key::ENACTED_ON)] = iso(r.enacted_on);
  out[to_string(Key::EFFECTIVE_DATE)] = iso(r.effective_date);
  out[to_string(Key::AMENDS_REGULATIONS)] = r.amends_regulations;
  out[to_string(Key::REVOKES_REGULATIONS)] = r.revokes_regulations;
  out[to_string(Key::LEGAL_BASES)] = r.legal_bases;
  out[to_string(Key::ID)] = r.regulation_id;
  out[to_string(Key::VERSION_TAG)] = r.version_tag;
  return out;
}

// ---------------------------------------------------------------------------

bool is_page_boilerplate(std::string_view text) {
  // Declared out here because `collapsed` may be a view into it.
  std::string buffer;
  const std::string_view collapsed = fold_whitespace(text, buffer);
  if (collapsed.empty()) return false;
  const re::Subject normalised(collapsed);
  // Full matches only: a body sentence that merely contains a page number or masthead must stay
  // content.
  return reg::PAGE_NUMBER_BOILERPLATE_RE().fullmatch_span(normalised) ||
         reg::PRESIDENTIAL_MASTHEAD_BOILERPLATE_RE().fullmatch_span(normalised) ||
         reg::SCANNER_WATERMARK_BOILERPLATE_RE().fullmatch_span(normalised) ||
         reg::SK_NUMBER_BOILERPLATE_RE().fullmatch_span(normalised) ||
         reg::NEXT_PAGE_PREVIEW_BOILERPLATE_RE().fullmatch_span(normalised);
}

// The flag left by `mark_repeated_page_furniture` is enough by itself, since repeated furniture
// need not fit a fixed pattern. A flag that is present but not truthy falls through to the text
// test.
bool is_page_boilerplate_element(const Json& element) {
  const Json& meta = metadata_of(element);
  auto flag = meta.find(reg::PAGE_FURNITURE_METADATA_KEY);
  if (flag != meta.end() && reg::py_truthy(*flag)) return true;
  return is_page_boilerplate(text_of(element));
}

// The steps overwrite one another, so their order matters: the element's own metadata, then the
// document's values, then nulls for the structural keys, then the unknown structure. Structural
// values from either source are thereby wiped, and the structure tag is set last so that the
// nulling cannot undo it.
Json build_page_boilerplate_element(const Json& element, const Json& document_metadata) {
  Json meta = metadata_of(element);
  meta.erase(std::string(reg::PAGE_FURNITURE_METADATA_KEY));
  if (document_metadata.is_object()) {
    for (auto it = document_metadata.begin(); it != document_metadata.end(); ++it)
      meta[it.key()] = it.value();
  }
  for (Key key : reg::STRUCTURAL_METADATA_KEYS()) meta[std::string(to_string(key))] = nullptr;
  meta[std::string(to_string(Key::STRUCTURE))] = to_string(reg::RegulationStructure::UNKNOWN);
  Json out = element;
  out["metadata"] = std::move(meta);
  return out;
}

// Group 2 is the text after the header on the same line. It marks a catchword only when it is
// present and cannot be resolved as a title; a bare header is not one.
bool is_page_foot_catchword(const re::Match& match) {
  if (!match.matched(2)) return false;
  return !reg::resolve_inline_title(match.group(2)).has_value();
}

// ---------------------------------------------------------------------------

std::optional<long long> coerce_to_page_number(const Json& v) {
  // Accepts whole numbers in several spellings: " +12 " and "12.0" give 12 and "1e2" gives 100,
  // while "3.5", true and null give nothing.
  if (v.is_boolean()) return std::nullopt;
  if (v.is_string()) {
    std::string_view s = strip(v.get_ref<const std::string&>());
    // `std::from_chars` rejects a leading plus sign, so it is removed first. A lone "+" is then
    // empty and refused below.
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // The character filter keeps out words such as "inf" and "nan", which `std::from_chars` would
    // accept.
    if (s.empty() || s.find_first_not_of("0123456789.eE+-") != std::string_view::npos) return std::nullopt;
    double d = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    // The whole text must be consumed; otherwise "12-3" would pass as 12.
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(d) || d != std::trunc(d))
      return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    return static_cast<long long>(d);
  }
  if (v.is_number_integer()) return v.get<long long>();
  if (v.is_number_unsigned()) return static_cast<long long>(v.get<unsigned long long>());
  return std::nullopt;
}

// Slides a window over the occurrences sorted by `top` and keeps the one covering the most
// distinct pages. With tolerance 5 and tops 10, 12 and 50 on pages 1, 2 and 3, the first two are
// returned. Empty input gives an empty band. `tolerance` must not be negative, or `start` would
// run past `end`.
std::vector<Occurrence> find_densest_page_band(std::vector<Occurrence> occurrences, double tolerance) {
  std::stable_sort(occurrences.begin(), occurrences.end(),
                   [](const Occurrence& a, const Occurrence& b) { return a.top < b.top; });
  std::unordered_map<long long, size_t> pages;
  size_t start = 0, best_pages = 0, best_start = 0, best_end = 0;
  for (size_t end = 0; end < occurrences.size(); ++end) {
    ++pages[occurrences[end].page];
    while (occurrences[end].top - occurrences[start].top > tolerance) {
      // A page leaves the map when its last occurrence leaves the window, so the map's size is the
      // number of distinct pages inside.
      auto it = pages.find(occurrences[start].page);
      if (--it->second == 0) pages.erase(it);
      ++start;
    }
    // Strictly greater, so among equally good bands the one with the smallest `top` wins.
    // `best_end` is exclusive.
    if (pages.size() > best_pages) {
      best_pages = pages.size();
      best_start = start;
      best_end = end + 1;
    }
  }
  return {occurrences.begin() + static_cast<long>(best_start),
          occurrences.begin() + static_cast<long>(best_end)};
}

namespace {

// "text:" + the lower-case text with its digit runs replaced by "#"; an
// ASCII text in one pass (its only decimal digits are 0-9).
std::string text_key(std::string_view text) {
  // Numbers are masked so that a running header with a changing page number keeps one key:
  // "Halaman 3 / 12" and "Halaman 4 / 12" both become "text:halaman # / #".
  std::string out = "text:";
  const bool ascii =
      std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Beyond ASCII both lower-casing and digit detection need Unicode rules, so this path uses the
  // library helpers instead of the byte loop.
  if (!ascii) return out + reg::PAGE_FURNITURE_DIGIT_RUN_RE().sub("#", reg::lower_text(text));
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      out += '#';
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      continue;
    }
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    ++i;
  }
  return out;
}

// `coordinates` (read only for an image) are the four numbers when known,
// else read from `raw` (raising when they are not numbers).
std::optional<std::string> furniture_key(std::string_view raw_text, const std::array<double, 4>* coordinates,
                                         const Json* raw = nullptr) {
  std::string buffer;
  const std::string_view collapsed = fold_whitespace(raw_text, buffer);
  const re::Subject text(collapsed);
  // Placeholders are keyed by size, as their text says little about which image they stand for.
  // Sizes are rounded to buckets so that small scan differences fall together: with a bucket of
  // 10, a 203 by 48 image would give "image:20x5".
  if (reg::IMAGE_PLACEHOLDER_ELEMENT_RE().fullmatch_span(text)) {
    // The box order is left, right, bottom, top. `raw` must be given whenever `coordinates` is
    // null; `at` and `get` throw if it lacks four leading numbers.
    const auto [left, right, bottom, top] =
        coordinates ? *coordinates
                    : std::array<double, 4>{raw->at(0).get<double>(), raw->at(1).get<double>(),
                                            raw->at(2).get<double>(), raw->at(3).get<double>()};
    const double bucket = reg::PAGE_FURNITURE_IMAGE_SIZE_BUCKET;
    return fmt::format("image:{}x{}",
                       static_cast<long long>(std::nearbyint(std::fabs(right - left) / bucket)),
                       static_cast<long long>(std::nearbyint(std::fabs(bottom - top) / bucket)));
  }
  const auto max_length = static_cast<size_t>(reg::PAGE_FURNITURE_MAX_TEXT_LENGTH);
  // A text has at least as many bytes as code points, so the cheap byte count settles most cases
  // and code points are counted only when it exceeds the limit.
  if (collapsed.empty() || (collapsed.size() > max_length && code_point_length(collapsed) > max_length) ||
      reg::PAGE_FURNITURE_EXCLUDED_RE().match_span(text)) {
    return std::nullopt;
  }
  return text_key(collapsed);
}

// Page 0 counts as no page. The smaller vertical value becomes `top` and the larger `bottom`, so
// boxes with swapped edges compare alike.
std::optional<PagePosition> page_position(std::optional<long long> page,
                                          const std::optional<std::array<double, 4>>& coordinates) {
  if (!page || *page == 0 || !coordinates) return std::nullopt;
  const double bottom = (*coordinates)[2];
  const double top = (*coordinates)[3];
  return PagePosition{*page, std::min(top, bottom), std::max(top, bottom)};
}

// The static null lets the function return a reference for an absent key, and the coercion helpers
// read null as "no value".
const Json& metadata_entry(const Json& element, const char* key) {
  static const Json kNull = nullptr;
  const Json& meta = metadata_of(element);
  auto it = meta.find(key);
  return it == meta.end() ? kNull : *it;
}

}  // namespace

// All or nothing: one entry that is not a number, or a wrong count, rejects the whole box. The
// order of the four values is kept, and `page_position` relies on bottom and top being the third
// and fourth.
std::optional<std::array<double, 4>> read_coordinates(const Json& coordinates) {
  if (!coordinates.is_array()) return std::nullopt;
  for (const Json& c : coordinates) {
    if (!c.is_number()) return std::nullopt;
  }
  if (coordinates.size() != static_cast<size_t>(reg::ELEMENT_COORDINATE_COUNT)) return std::nullopt;
  return std::array<double, 4>{coordinates[0].get<double>(), coordinates[1].get<double>(),
                               coordinates[2].get<double>(), coordinates[3].get<double>()};
}

FurnitureFacts FurnitureFacts::read(std::string_view text, const Json& page_number, const Json& coordinates) {
  return {text, coerce_to_page_number(page_number), read_coordinates(coordinates)};
}

// Gives a position only when the page number is a non-zero whole number and the box is complete.
std::optional<PagePosition> read_element_page_position(const Json& element) {
  return page_position(coerce_to_page_number(metadata_entry(element, "page_number")),
                       read_coordinates(metadata_entry(element, "coordinates")));
}

// The raw JSON goes along for the image case, where a box that `read_coordinates` rejects is read
// again and throws unless it starts with four numbers. Plain text gets its key without regard to
// coordinates.
std::optional<std::string> build_page_furniture_key(const Json& element) {
  const Json& coordinates = metadata_entry(element, "coordinates");
  const auto box = read_coordinates(coordinates);
  return furniture_key(text_of(element), box ? &*box : nullptr, &coordinates);
}

// Groups elements by furniture key, then flags the groups that recur on enough pages at nearly the
// same height. The result holds indexes into `elements`, so the caller must keep the order in
// which the facts were read. A group has to pass the page count twice, once as a whole and once
// for its densest band.
std::set<size_t> find_repeated_page_furniture(std::span<const FurnitureFacts> elements) {
  std::unordered_set<long long> numbered_pages;
  // No page size is available here, so the lowest edge seen on all pages serves as the height.
  double page_height = 0;
  // Groups in the order their keys first appear.
  std::unordered_map<std::string, size_t> group_of;
  std::vector<std::vector<Occurrence>> groups;
  for (size_t index = 0; index < elements.size(); ++index) {
    const FurnitureFacts& element = elements[index];
    // Pages are counted before the position test, so a page whose elements lack coordinates still
    // raises the number of pages required below.
    if (element.page && *element.page != 0) numbered_pages.insert(*element.page);
    auto position = page_position(element.page, element.coordinates);
    if (!position) continue;
    page_height = std::max(page_height, position->bottom);
    if (auto key = furniture_key(element.text, &*element.coordinates)) {
      // A new key gets the next free index and an empty group, which keeps the map values and the
      // vector in step.
      auto [it, inserted] = group_of.try_emplace(std::move(*key), groups.size());
      if (inserted) groups.emplace_back();
      groups[it->second].push_back({position->page, position->top, index});
    }
  }
  std::set<size_t> flagged;
  // With too few numbered pages repetition proves nothing, and without a positive height there is
  // no tolerance to work with.
  if (numbered_pages.size() < static_cast<size_t>(reg::PAGE_FURNITURE_MIN_PAGES) || page_height <= 0)
    return flagged;
  // The larger of a fixed floor and a share of the document. A share of 0.5 over 9 pages would
  // need ceil(4.5) = 5 pages.
  const long long min_pages =
      std::max<long long>(reg::PAGE_FURNITURE_MIN_PAGES,
                          static_cast<long long>(std::ceil(reg::PAGE_FURNITURE_MIN_PAGE_SHARE *
                                                           static_cast<double>(numbered_pages.size()))));
  const double tolerance = reg::PAGE_FURNITURE_POSITION_TOLERANCE * page_height;
  std::unordered_set<long long> pages;
  for (const std::vector<Occurrence>& group : groups) {
    // Too few occurrences to span enough pages.
    if (static_cast<long long>(group.size()) < min_pages) continue;
    pages.clear();
    for (const Occurrence& o : group) pages.insert(o.page);
    if (static_cast<long long>(pages.size()) < min_pages) continue;
    // Running headers appear about once per page. A text that occurs more often than the limit,
    // such as a repeated table entry, is left as content.
    if (static_cast<double>(group.size()) >
        reg::PAGE_FURNITURE_MAX_OCCURRENCES_PER_PAGE * static_cast<double>(pages.size()))
      continue;
    // The band can lose pages that the full group had, so distinct pages are counted again before
    // flagging.
    const std::vector<Occurrence> band = find_densest_page_band(group, tolerance);
    pages.clear();
    for (const Occurrence& o : band) pages.insert(o.page);
    if (static_cast<long long>(pages.size()) < min_pages) continue;
    // Only the band is flagged: the same text elsewhere on a page stays content.
    for (const Occurrence& o : band) flagged.insert(o.index);
  }
  return flagged;
}

// Works on a copy and returns the input unchanged when nothing repeats. One fact is read per
// element, blank ones included, so the flagged indexes fit `elements` directly. The flag must be
// set before the boilerplate tests run, or furniture known only by its repetition passes as
// content.
Json mark_repeated_page_furniture(const Json& elements) {
  std::vector<FurnitureFacts> facts;
  facts.reserve(elements.size());
  for (const Json& element : elements) {
    facts.push_back(FurnitureFacts::read(text_of(element), metadata_entry(element, "page_number"),
                                         metadata_entry(element, "coordinates")));
  }
  const std::set<size_t> flagged = find_repeated_page_furniture(facts);
  if (flagged.empty()) return elements;
  Json out = elements;
  for (size_t index : flagged) {
    Json meta = metadata_of(elements[index]);
    meta[std::string(reg::PAGE_FURNITURE_METADATA_KEY)] = true;
    out[index]["metadata"] = std::move(meta);
  }
  return out;
}

// ---------------------------------------------------------------------------

std::vector<std::string> collect_content_texts(const Json& elements) {
  // Blank texts stay in the list as empty strings, while boilerplate is dropped. Positions in the
  // result therefore need not match positions in `elements`.
  std::vector<std::string> out;
  for (const Json& element : elements) {
    if (is_page_boilerplate_element(element)) continue;
    out.emplace_back(strip(text_of(element)));
  }
  return out;
}

namespace {

// A missing or non-text structure reads as an empty view, so it can go straight into the tag
// lookup.
std::string_view structure_of(const Json& element) {
  const Json& meta = metadata_of(element);
  auto it = meta.find(to_string(Key::STRUCTURE));
  if (it == meta.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

}  // namespace

size_t count_structural_anchors(const Json& elements) {
  size_t count = 0;
  for (const Json& element : elements) {
    if (reg::contains_tag(reg::STRUCTURAL_ANCHOR_STRUCTURES, structure_of(element))) ++count;
  }
  return count;
}

// Looks the key up itself instead of using `structure_of`, so an element without a structure does
// not equal an empty `structure` argument.
bool has_structure(const Json& elements, std::string_view structure) {
  for (const Json& element : elements) {
    const Json& meta = metadata_of(element);
    auto it = meta.find(to_string(Key::STRUCTURE));
    if (it != meta.end() && it->is_string() && it->get_ref<const std::string&>() == structure) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

// Only a text that starts with BAB, Bagian, Subparagraf or Paragraf in any
// case ("ſ" folds to "s") can hold a merged heading line.
bool may_open_with_heading_keyword(std::string_view text) {
  // Only the first character is examined, so the caller strips the text beforehand.
  if (text.empty()) return false;
  const char c = text.front();
  return c == 'B' || c == 'b' || c == 'P' || c == 'p' || c == 'S' || c == 's' || text.starts_with("\u017f");
}

// Tries to cut at article headers first, and only if that gives no real split looks for a heading
// line merged with the article after it. No value means "leave the element as it is".
std::optional<std::vector<std::string>> article_boundary_pieces(std::string_view text) {
  std::vector<std::string> pieces;
  // The split pattern is case-sensitive: without "Pasal" there is no split point.
  if (text.find("Pasal") != std::string_view::npos) {
    // `split` may yield entries without a value, and blank stretches beside a seam; neither may
    // become an element.
    for (const auto& piece : reg::ARTICLE_SPLIT_RE().split(text)) {
      if (piece && !strip(*piece).empty()) pieces.emplace_back(strip(*piece));
    }
  }
  if (pieces.size() <= 1 && may_open_with_heading_keyword(strip(text))) {
    // The match offsets count from the stripped copy, so the pieces below have to be cut from
    // `whole`, not from `text`.
    const std::string whole(strip(text));
    if (auto m = reg::match_article_structural_trailing_re(whole)) {
      const re::Pattern& pattern = reg::ARTICLE_STRUCTURAL_TRAILING_RE();
      const auto [title_start, title_end] = group_bytes(pattern, *m, "title");
      const auto pasal_start = group_bytes(pattern, *m, "pasal").first;
      // The article keeps whatever follows its header in the same block.
      pieces = {std::string(strip(std::string_view(whole).substr(title_start, title_end - title_start))),
                std::string(strip(std::string_view(whole).substr(pasal_start)))};
    }
  }
  // A single piece is no split. Returning nothing keeps the original text, unstripped.
  if (pieces.size() <= 1) return std::nullopt;
  return pieces;
}

// Cuts after each seam, so the seam's own text stays with the piece before it. Seams ending at
// bytes 10 and 25 of a 40-byte text give the ranges 0 to 10, 10 to 25 and 25 to 40, each stripped,
// with blank ones dropped.
std::optional<std::vector<std::string>> memorandum_sub_point_pieces(std::string_view text) {
  const std::vector<re::Match> seams = reg::OFFICIAL_MEMORANDUM_INLINE_SUB_POINT_SPLIT_RE().finditer(text);
  if (seams.empty()) return std::nullopt;
  std::vector<std::string> pieces;
  size_t cut = 0;
  for (const re::Match& seam : seams) {
    const size_t end = seam.byte_end(0);
    const std::string_view piece = strip(text.substr(cut, end - cut));
    if (!piece.empty()) pieces.emplace_back(piece);
    cut = end;
  }
  const std::string_view last = strip(text.substr(cut));
  if (!last.empty()) pieces.emplace_back(last);
  return pieces;
}

namespace {

// `pieces_of` returns no value to keep an element untouched. Otherwise the element is replaced, in
// place and in order, by one copy per piece, so an empty list would remove it.
Json split_elements(const Json& elements,
                    std::optional<std::vector<std::string>> (*pieces_of)(std::string_view)) {
  Json out = Json::array();
  for (const Json& element : elements) {
    auto pieces = pieces_of(text_of(element));
    if (!pieces) {
      out.push_back(element);
      continue;
    }
    for (std::string& piece : *pieces) out.push_back(piece_element(element, std::move(piece)));
  }
  return out;
}

}  // namespace

// The line splitter reports "no split" as a list of one, which is translated here into the missing
// value that `split_elements` expects.
std::optional<std::vector<std::string>> annex_heading_pieces(std::string_view text) {
  std::vector<std::string> parts = split_text_at_bare_annex_heading(text);
  if (parts.size() < 2) return std::nullopt;
  return parts;
}

Json presplit_at_article_boundaries(const Json& elements) {
  return split_elements(elements, &article_boundary_pieces);
}

Json presplit_official_memorandum_inline_sub_points(const Json& elements) {
  return split_elements(elements, &memorandum_sub_point_pieces);
}

// ---------------------------------------------------------------------------

std::optional<re::Match> match_annex_heading(std::string_view text, bool allow_loose) {
  // Goes from the strictest pattern to the widest. The loose one runs only on request, since it
  // could take body text for an annex heading.
  auto try_candidate = [allow_loose](const re::Subject& candidate) -> std::optional<re::Match> {
    if (auto m = reg::ANNEX_HEADING_RE().match(candidate)) return m;
    if (auto m = reg::ANNEX_REFERENCE_HEADING_RE().match(candidate)) return m;
    if (allow_loose) {
      if (auto m = reg::ANNEX_LOOSE_HEADING_RE().match(candidate)) return m;
    }
    return std::nullopt;
  };
  // Offsets in the returned match count from the stripped candidate, not from `text`; after a page
  // number was removed they count from the remainder.
  const re::Subject stripped(strip(text));
  if (auto m = try_candidate(stripped)) return m;
  // A heading may follow the page number it was printed under: the
  // pattern is anchored, so at most its one match at the start goes.
  const auto page_number = reg::LEADING_PAGE_NUMBER_RE().match(stripped);
  if (!page_number) return std::nullopt;
  // One retry without the leading number: if "12" is taken as the page number in "12 LAMPIRAN I",
  // then "LAMPIRAN I" is tried.
  const std::string_view rest = strip(stripped.text().substr(page_number->byte_end(0)));
  if (!rest.empty()) return try_candidate(re::Subject(rest));
  return std::nullopt;
}

// Scans forward until the body ends. The end markers are tested before the predicate, so a header
// that belongs to the explanation or an annex does not count as body. The predicate receives
// stripped, non-empty text.
bool has_later_body_header(std::span<const std::string> following_texts,
                           const BodyHeaderPredicate& is_body_header) {
  for (const std::string& entry : following_texts) {
    const std::string_view text = strip(entry);
    if (text.empty()) continue;
    if (is_enactment_tail_start(text) || reg::EXPLANATION_RE().match(text) || match_annex_heading(text, true))
      return false;
    if (is_body_header(text)) return true;
  }
  return false;
}

// Loose headings are accepted once an annex or the end of the body has been reached. Before that
// they are accepted only when no body header follows, because otherwise the line is more likely a
// mention inside the body.
bool should_allow_loose_annex_heading(bool annex_reached, bool past_body,
                                      std::span<const std::string> following_texts,
                                      const BodyHeaderPredicate& is_body_header) {
  if (annex_reached || past_body) return true;
  return !has_later_body_header(following_texts, is_body_header);
}

// Cuts a block into the text before a bare heading line, the heading, and what follows. Given a
// line "LAMPIRAN" that fits the pattern, "a\nLAMPIRAN\nb" becomes "a", "LAMPIRAN" and "b". When
// nothing is cut, the original text comes back as the only part.
std::vector<std::string> split_text_at_bare_annex_heading(std::string_view text) {
  // The heading line pattern is case-sensitive: no LAMPIRAN, no heading.
  if (text.find("LAMPIRAN") == std::string_view::npos) return {std::string(text)};
  const std::vector<std::string_view> lines = split_lines(text);
  if (lines.size() < 2) return {std::string(text)};
  size_t heading = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (reg::ANNEX_BARE_HEADING_LINE_RE().match(strip(lines[i]))) {
      heading = i;
      break;
    }
  }
  if (heading == lines.size()) return {std::string(text)};
  const std::string prefix(strip(join({lines.begin(), lines.begin() + static_cast<long>(heading)}, "\n")));
  const std::string heading_line(strip(lines[heading]));
  const std::string suffix(strip(join({lines.begin() + static_cast<long>(heading) + 1, lines.end()}, "\n")));
  std::vector<std::string> parts;
  // A prefix that is only the copy mark belongs to the heading, so both stay in one part instead
  // of leaving the mark as an element of its own.
  if (prefix.empty() || reg::ANNEX_SALINAN_ONLY_RE().match(prefix)) {
    parts.push_back(prefix.empty() ? heading_line : prefix + "\n" + heading_line);
  } else {
    parts.push_back(prefix);
    parts.push_back(heading_line);
  }
  if (!suffix.empty()) {
    // The remainder may hold further headings. It has at least one line fewer than the input, so
    // the recursion ends.
    for (std::string& part : split_text_at_bare_annex_heading(suffix)) parts.push_back(std::move(part));
  }
  // A heading with nothing around it is one part; the text is then returned as received, without
  // the stripping done above.
  if (parts.size() < 2) return {std::string(text)};
  return parts;
}

Json presplit_at_annex_headings(const Json& elements) {
  return split_elements(elements, &annex_heading_pieces);
}

// ---------------------------------------------------------------------------

std::optional<re::Match> match_article_header(std::string_view text) {
  // The full header is preferred to the prefix form. Callers read the article number from group 1,
  // so both patterns have to capture it there.
  const re::Subject t(text);
  if (auto m = reg::ARTICLE_HEADER_RE().match(t)) return m;
  return reg::ARTICLE_HEADER_PREFIX_RE().match(t);
}

// Wider than `match_article_header`, since it also accepts the Roman-numbered form. Only spans are
// needed for a yes or no.
bool is_regulation_article_header(std::string_view text) {
  const re::Subject t(text);
  return reg::ARTICLE_HEADER_RE().match_span(t) || reg::ARTICLE_HEADER_PREFIX_RE().match_span(t) ||
         reg::ARTICLE_ROMAN_RE().match_span(t);
}

// An amendment item combines its Roman article with its number. The numeral is upper-cased so that
// "ii" and "II" give the same key: with item 3, both become "II-3". An ordinary article number is
// returned as captured.
std::optional<std::string> match_explanation_article(std::string_view text) {
  if (auto m = match_article_header(text)) return std::string(m->group(1));
  if (auto m = reg::EXPLANATION_AMENDMENT_ITEM_RE().match(text)) {
    std::string roman(m->group(1));
    for (char& c : roman) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return roman + "-" + std::string(m->group(2));
  }
  return std::nullopt;
}

std::optional<long long> match_explanation_angka_number(std::string_view text) {
  const std::string_view stripped = strip(text);
  if (auto m = reg::EXPLANATION_NUMBER_RE().match(stripped)) return digits_value(m->group(1));
  if (auto m = reg::EXPLANATION_NUMBER_PREFIX_RE().match(stripped)) return digits_value(m->group(1));
  return std::nullopt;
}

// Adds scanned stamps and image placeholders to the ordinary boilerplate, for use where lines
// between two pages have to be skipped.
bool is_explanation_page_chrome(std::string_view text) {
  const std::string_view stripped = strip(text);
  return is_page_boilerplate(stripped) || reg::PAGE_SK_STAMP_RE().fullmatch(stripped) ||
         reg::IMAGE_PLACEHOLDER_ELEMENT_RE().fullmatch(stripped);
}

// Decides whether an item number at the foot of a page is printed again as the real item. Page
// chrome is skipped until the next number: item 5 followed by a page number and then item 5 gives
// true, and item 6 there gives false. Other text in between, or reaching the end, gives false.
bool is_explanation_angka_catchword(long long item_number, std::span<const std::string> following_texts) {
  for (const std::string& text : following_texts) {
    if (auto number = match_explanation_angka_number(text)) return *number == item_number;
    if (!is_explanation_page_chrome(text)) return false;
  }
  return false;
}

// Blank text counts as a boundary too, so a scan that collects an item's text stops there.
bool is_amendment_explanation_item_boundary(std::string_view text) {
  const std::string_view t = strip(text);
  return t.empty() || reg::EXPLANATION_NUMBER_RE().match(t) || reg::EXPLANATION_NUMBER_PREFIX_RE().match(t) ||
         reg::EXPLANATION_AMENDMENT_ITEM_RE().match(t) || reg::ARTICLE_ROMAN_RE().match(t) ||
         reg::ARTICLE_HEADER_LEAD_RE().match(t);
}

bool is_enactment_tail_start(std::string_view text) {
  const re::Subject t(text);
  return reg::ENACTMENT_START_RE().match_span(t) || reg::GAZETTE_HEADER_START_RE().match_span(t);
}

// ---------------------------------------------------------------------------

std::optional<re::Match> match_amendment_directive(std::string_view text) {
  // Both tests must pass: the lead pattern screens out items that are merely numbered, and the
  // match returned is the item's, not the lead's.
  const re::Subject t(text);
  if (!reg::AMENDMENT_DIRECTIVE_LEAD_RE().match_span(t)) return std::nullopt;
  auto item = reg::AMENDMENT_ITEM_RE().match(t);
  if (!item) return std::nullopt;
  return item;
}

std::pair<std::optional<AmendmentOperation>, std::optional<re::Match>> resolve_amendment_operation(
    std::string_view text, const std::optional<re::Match>& verb_match) {
  // Whole words only, in lower case, which is why the text is lowered before the search. A
  // directive naming such a unit changes part of an article, so it is an update whatever its verb:
  // "Pasal 5 ayat (2) dihapus" must not delete Pasal 5.
  static const re::Pattern kUnitWords(R"(\b(?:ayat|huruf|angka)\b)");
  // A match handed in by the caller takes precedence over a new search. It is also returned, so
  // the later steps can find the clause after the verb.
  std::optional<re::Match> verb = verb_match ? verb_match : reg::AMENDMENT_OPERATION_RE().search(text);
  if (kUnitWords.search(reg::lower_text(text))) return {AmendmentOperation::UPDATE, verb};
  if (!verb) return {std::nullopt, std::nullopt};
  return {reg::operation_for_verb(reg::lower_text(verb->group(1))), verb};
}

namespace {

// The match must come from this same text, as its byte offset is used to cut it. Without a match
// the whole text is the clause.
std::string_view naming_clause(std::string_view text, const std::optional<re::Match>& verb_match) {
  return verb_match ? text.substr(verb_match->byte_end(0)) : text;
}

}  // namespace

// An insertion names its neighbours before the new article, so the last article is the target;
// other operations take the first. "Di antara Pasal 5 dan Pasal 6 disisipkan Pasal 5A" is about
// 5A. Inserting a whole group has no single target and gives nothing.
std::optional<std::string> extract_amendment_target(std::string_view directive_text,
                                                    std::optional<AmendmentOperation> operation,
                                                    const std::optional<re::Match>& verb_match) {
  const bool insert = operation == AmendmentOperation::INSERT;
  if (insert && reg::GROUP_INSERT_KIND_RE().match(naming_clause(directive_text, verb_match)))
    return std::nullopt;
  const std::vector<re::Match> articles = reg::TARGET_ARTICLE_RE().finditer(directive_text);
  if (articles.empty()) return std::nullopt;
  return std::string((insert ? articles.back() : articles.front()).group(1));
}

// Collects the set of articles a directive touches and whether it concerns a group. For an
// insertion only the clause after the verb is searched, so that neighbours such as Pasal 5 and
// Pasal 6 are not taken as changed. Articles named twice appear once.
std::pair<std::set<std::string>, bool> read_directive_scope(std::string_view directive_text,
                                                            std::optional<AmendmentOperation> operation,
                                                            const std::optional<re::Match>& verb_match) {
  const bool insert = operation == AmendmentOperation::INSERT;
  const std::string_view naming = naming_clause(directive_text, verb_match);
  const bool inserts_group = insert && reg::GROUP_INSERT_KIND_RE().match(naming).has_value();
  const bool targets_group =
      inserts_group || reg::DIRECTIVE_GROUP_SUBJECT_RE().match(directive_text).has_value();
  std::set<std::string> articles;
  for (const re::Match& m : reg::TARGET_ARTICLE_RE().finditer(insert ? naming : directive_text))
    articles.emplace(m.group(1));
  return {articles, targets_group};
}

std::optional<std::string> num_to_str(std::optional<long long> value) {
  if (!value) return std::nullopt;
  return std::to_string(*value);
}

// Reads whichever named group took part. Chapter and part numbers are converted to decimal text,
// so "IV" becomes "4", and the others are kept as written. An unreadable numeral, or a match with
// no group at all, still yields a level but no number, so callers must check the number.
std::pair<AmendmentGroupLevel, std::optional<std::string>> parse_group_reference(const re::Match& match) {
  auto took_part = [&match](std::string_view name) {
    return match.matched(name) && !match.group(name).empty();
  };
  if (took_part("chapter")) {
    auto n = reg::parse_roman_numeral(match.group("chapter"));
    return {AmendmentGroupLevel::CHAPTER, num_to_str(n ? std::optional<long long>(*n) : std::nullopt)};
  }
  if (took_part("part")) {
    auto n = reg::parse_indonesian_part_number(match.group("part"));
    return {AmendmentGroupLevel::PART, num_to_str(n ? std::optional<long long>(*n) : std::nullopt)};
  }
  if (took_part("subparagraph"))
    return {AmendmentGroupLevel::SUBPARAGRAPH, std::string(match.group("subparagraph"))};
  if (!match.matched("paragraph")) return {AmendmentGroupLevel::PARAGRAPH, std::nullopt};
  return {AmendmentGroupLevel::PARAGRAPH, std::string(match.group("paragraph"))};
}

// An operation verb found elsewhere in the text overrides the match, because the item then does
// change something.
bool is_tetap_only(std::string_view text) {
  return reg::TETAP_ONLY_ITEM_RE().match(text).has_value() && !reg::AMENDMENT_OPERATION_RE().search(text);
}

std::optional<std::string> match_amendment_container(std::string_view text) {
  const std::string_view t = rstrip(text);
  // Exactly one colon, at the very end: an introductory line announces what follows, while a text
  // with an inner colon already carries content.
  if (std::count(t.begin(), t.end(), ':') != 1 || t.empty() || t.back() != ':') return std::nullopt;
  // A numbered directive can also end in a colon, and must be handled as a directive rather than a
  // container.
  if (match_amendment_directive(t)) return std::nullopt;
  if (!reg::AMENDMENT_CONTAINER_LEAD_RE().search(t) || !reg::AMENDMENT_CONTAINER_TAIL_RE().search(t))
    return std::nullopt;
  auto citation = reg::AMENDMENT_CONTAINER_CITATION_RE().search(t);
  if (!citation) return std::nullopt;
  return std::string(citation->group(0));
}

// Tries chapter, part, paragraph, then subparagraph. A chapter or part whose numeral cannot be
// read is still reported as a header, with its number missing. The title is present only when the
// trailing text resolves to one.
std::optional<std::tuple<AmendmentGroupLevel, std::optional<std::string>, std::optional<std::string>>>
match_amendment_group_header(std::string_view text) {
  auto title_of = [](const re::Match& m, auto group) -> std::optional<std::string> {
    if (!m.matched(group)) return std::nullopt;
    return reg::resolve_inline_title(m.group(group));
  };
  if (auto m = reg::CHAPTER_RE().match(text)) {
    auto n = reg::parse_roman_numeral(m->group(1));
    return std::make_tuple(AmendmentGroupLevel::CHAPTER,
                           num_to_str(n ? std::optional<long long>(*n) : std::nullopt), title_of(*m, 2));
  }
  if (auto m = reg::PART_RE().match(text)) {
    auto n = reg::parse_indonesian_part_number(m->group("part_number"));
    return std::make_tuple(AmendmentGroupLevel::PART,
                           num_to_str(n ? std::optional<long long>(*n) : std::nullopt),
                           title_of(*m, std::string_view("title")));
  }
  if (auto m = reg::PARAGRAPH_RE().match(text))
    return std::make_tuple(AmendmentGroupLevel::PARAGRAPH, std::optional<std::string>(m->group(1)),
                           title_of(*m, 2));
  if (auto m = reg::SUBPARAGRAPH_RE().match(text))
    return std::make_tuple(AmendmentGroupLevel::SUBPARAGRAPH, std::optional<std::string>(m->group(1)),
                           title_of(*m, 2));
  return std::nullopt;
}

// Finds the group a directive is about and the larger groups it lies in. The numbered form is
// tried first, but a subject without a number is rejected in the end, since it cannot identify a
// group.
std::optional<AmendmentGroupTarget> extract_amendment_group_subject(std::string_view directive_text) {
  auto subject = reg::AMENDMENT_GROUP_SUBJECT_RE().match(directive_text);
  if (!subject) subject = reg::AMENDMENT_GROUP_SUBJECT_UNNUMBERED_RE().match(directive_text);
  if (!subject) return std::nullopt;
  auto [level, number] = parse_group_reference(*subject);
  if (!number) return std::nullopt;
  const int depth = reg::GROUP_LEVEL_DEPTH(level);
  std::map<AmendmentGroupLevel, std::string> parents;
  for (const re::Match& locative :
       reg::AMENDMENT_GROUP_LOCATIVE_RE().finditer(directive_text, subject->end(0))) {
    auto [parent_level, parent_number] = parse_group_reference(locative);
    // A parent must be shallower than the subject, so references to siblings or smaller units are
    // passed over.
    if (!parent_number || reg::GROUP_LEVEL_DEPTH(parent_level) >= depth) continue;
    // `try_emplace` keeps the first number found for a level; a later mention of another chapter
    // does not replace it.
    parents.try_emplace(parent_level, *parent_number);
  }
  auto parent = [&parents](AmendmentGroupLevel l) -> std::optional<std::string> {
    auto it = parents.find(l);
    return it == parents.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  return AmendmentGroupTarget{level, *number, parent(AmendmentGroupLevel::CHAPTER),
                              parent(AmendmentGroupLevel::PART), parent(AmendmentGroupLevel::PARAGRAPH)};
}

// ---------------------------------------------------------------------------

std::optional<long long> read_point_marker(std::string_view text) {
  if (auto m = reg::OFFICIAL_MEMORANDUM_POINT_HEADER_RE().match(text)) return digits_value(m->group(1));
  return std::nullopt;
}

// Tries the decision clause, then the instruction header. Once a clause header has matched, an
// unreadable ordinal gives nothing and the instruction form is not tried.
std::optional<long long> read_ordinal_marker(std::string_view text) {
  if (auto m = reg::match_ordinal_header_re(reg::DECISION_CLAUSE_HEADER_RE(), "clause_number", text)) {
    auto n = reg::parse_indonesian_part_number(m->group("clause_number"));
    return n ? std::optional<long long>(*n) : std::nullopt;
  }
  if (auto m = reg::match_ordinal_header_re(reg::INSTRUCTION_HEADER_RE(), "instruction_number", text)) {
    auto n = reg::parse_indonesian_part_number(m->group("instruction_number"));
    return n ? std::optional<long long>(*n) : std::nullopt;
  }
  return std::nullopt;
}

// The result is exclusive: the index of the first closing, distribution or enactment line, or the
// size of the list when there is none.
size_t find_list_body_end(std::span<const std::string> texts) {
  for (size_t i = 0; i < texts.size(); ++i) {
    if (is_enactment_tail_start(texts[i]) || reg::OFFICIAL_MEMORANDUM_CLOSING_RE().match(texts[i]) ||
        reg::DISTRIBUTION_LIST_RE().match(texts[i]))
      return i;
  }
  return texts.size();
}

// Finds where the numbered lists of the preamble stop, so that they are not mistaken for the body
// list. A header at index 2 with markers at 3 and 4 gives 5. Headers not directly followed by a
// marker are ignored, and 0 means no such block.
size_t find_preamble_block_end(std::span<const std::string> texts) {
  size_t end = 0;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (!reg::PREAMBLE_LIST_RE().match(texts[i])) continue;
    size_t cursor = i + 1;
    while (cursor < texts.size() && read_point_marker(texts[cursor])) ++cursor;
    if (cursor > i + 1) end = std::max(end, cursor);
  }
  return end;
}

// Returns the index where the longest rising run of markers starts, looking only between the
// preamble lists and the closing lines. Markers 1, 2, 3, 1, 2 form runs of length 3 and 2, so the
// first 1 is chosen. Texts without a marker neither break nor extend a run.
std::optional<size_t> find_longest_marker_run(std::span<const std::string> texts,
                                              const MarkerReader& read_marker) {
  const size_t body_end = find_list_body_end(texts);
  const size_t start = find_preamble_block_end(texts.first(body_end));
  std::optional<size_t> best_start, run_start;
  size_t best_length = 0, run_length = 0;
  bool has_last = false;
  long long last = 0;  // the last accepted marker, when has_last
  for (size_t i = start; i < body_end; ++i) {
    const std::optional<long long> read = read_marker(texts[i]);
    if (!read) continue;
    const long long position = *read;
    // A 1 opens a new run unless the last accepted marker was also 1. In that case it is a repeat
    // and goes to the next branch, so 1, 1, 2 is a single run of length 2.
    if (position == 1 && !(has_last && last == 1)) {
      run_start = i;
      run_length = 1;
    } else if (run_start && has_last && last <= position && position <= last + reg::MAX_MARKER_GAP) {
      // A repeated number keeps the run alive without lengthening it. Skipped numbers are
      // tolerated up to the gap: with a gap of 2, a 3 may be followed by 5 but not by 6.
      if (position > last) ++run_length;
    } else {
      // A marker that goes back or jumps too far ends the run. Those after it are ignored until
      // another 1 appears.
      run_start.reset();
      run_length = 0;
      has_last = false;
      continue;
    }
    has_last = true;
    last = position;
    // Strictly longer, so the earliest of equally long runs is kept.
    if (run_length > best_length) {
      best_length = run_length;
      best_start = run_start;
    }
  }
  if (best_length >= static_cast<size_t>(reg::MIN_LIST_RUN)) return best_start;
  return std::nullopt;
}

// Compares with the exact stored type texts, so the type must already be ported. Other types,
// including "UNKNOWN", express no preference.
std::optional<std::string_view> preferred_marker_kind(std::string_view legislation_type) {
  if (legislation_type == to_string(LegislationType::KEP) ||
      legislation_type == to_string(LegislationType::INPRES) ||
      legislation_type == to_string(LegislationType::INMEN))
    return reg::ORDINAL_MARKER_KIND;
  if (legislation_type == to_string(LegislationType::SE)) return reg::POINT_MARKER_KIND;
  return std::nullopt;
}

}  // namespace vorn_tessary::parser::id_regulation
