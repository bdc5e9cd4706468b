#include "vorn_tessary/chunker/id_regulation/grouper/utils.h"

#include <array>

#include "vorn_tessary/utils/id_regulation/utils.h"
#include "vorn_tessary/base/text.h"

namespace vorn_tessary::chunker::id_regulation {
namespace {

const Json& empty_map() {
  static const Json kEmpty = Json::object();
  return kEmpty;
}

const Json& null_value() {
  static const Json kNull = nullptr;
  return kNull;
}

constexpr std::array<RegulationStructure, 8> kStopTags = {
    RegulationStructure::EXPLANATION,
    RegulationStructure::EXPLANATION_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_TARGET_ARTICLE_HEADER,
    RegulationStructure::EXPLANATION_AMENDMENT_ITEM,
    RegulationStructure::EXPLANATION_BODY,
    RegulationStructure::ENACTMENT_TAIL,
    RegulationStructure::ANNEX_HEADER,
    RegulationStructure::ANNEX};

// Space and tab: the only blanks allowed inside a stub marker.
bool is_stub_blank(char32_t c) { return c == U' ' || c == U'\t'; }

constexpr size_t kMinDotsForEllipsisMarker = 3;
constexpr size_t kMinLenForSpacedPeriodMarker = 2;

}  // namespace

ArticleGroup make_plain_group(ElementList elements) {
  ArticleGroup group;
  group.elements = std::move(elements);
  return group;
}

const Json& metadata_of(const Json& element) {
  if (!element.is_object()) return empty_map();
  auto it = element.find("metadata");
  if (it == element.end() || !it->is_object() || it->empty()) return empty_map();
  return *it;
}

const Json& meta_value(const Json& metadata, std::string_view key) {
  if (!metadata.is_object()) return null_value();
  auto it = metadata.find(key);
  return it == metadata.end() ? null_value() : *it;
}

const Json& meta_value(const Json& metadata, RegulationParserMetadataKey key) {
  return meta_value(metadata, reg::to_string(key));
}

std::string_view tag_of(const Json& metadata) {
  const Json& tag = meta_value(metadata, RegulationParserMetadataKey::STRUCTURE);
  return tag.is_string() ? std::string_view(tag.get_ref<const std::string&>()) : std::string_view();
}

bool tag_is(const Json& metadata, RegulationStructure tag) {
  const Json& value = meta_value(metadata, RegulationParserMetadataKey::STRUCTURE);
  return value.is_string() && value.get_ref<const std::string&>() == reg::to_string(tag);
}

bool is_set(const Json& value) { return reg::py_truthy(value); }

bool is_stop_tag(std::string_view tag) { return reg::contains_tag(kStopTags, tag); }

std::vector<std::string_view> stop_tags() {
  std::vector<std::string_view> out;
  for (RegulationStructure tag : kStopTags) out.push_back(reg::to_string(tag));
  return out;
}

std::string join_text(const ElementList& elements) {
  std::string out;
  for (ElementRef element : elements) {
    if (!element->is_object()) continue;
    auto it = element->find("text");
    if (it == element->end() || !it->is_string()) continue;
    std::string_view text = strip(it->get_ref<const std::string&>());
    if (text.empty()) continue;
    if (!out.empty()) out += ELEMENT_JOIN_SEPARATOR;
    out += text;
  }
  return out;
}

Json page_of(const ElementList& elements) {
  for (ElementRef element : elements) {
    const Json& page = meta_value(metadata_of(*element), "page_number");
    if (!page.is_null()) return page;
  }
  return nullptr;
}

Json positions_of(const ElementList& elements) {
  Json out = Json::array();
  for (ElementRef element : elements) {
    const Json& meta = metadata_of(*element);
    const Json& coordinates = meta_value(meta, "coordinates");
    const Json& page = meta_value(meta, "page_number");
    if (coordinates.is_null() || page.is_null()) continue;
    Json entry = Json::object();
    entry["coordinates"] = coordinates;
    entry["page_number"] = page;
    out.push_back(std::move(entry));
  }
  return out;
}

std::string detect_article_section_type(std::string_view article_text) {
  return reg::CLOSING_START_RE().search(article_text) ? "closing" : "body";
}

std::vector<ClauseData> extract_clauses(std::string_view article_text) {
  std::vector<std::optional<std::string>> pieces = reg::CLAUSE_SPLIT_RE().split(article_text);
  std::vector<ClauseData> clauses;
  // pieces: the lead text, then (marker, text) pairs.
  for (size_t i = 1; i + 1 < pieces.size(); i += 2) {
    const std::string marker = pieces[i].value_or("");
    const std::string piece = pieces[i + 1].value_or("");
    std::string number(strip(marker, "()"));
    std::string_view text = strip(piece);
    if (text.empty()) continue;
    clauses.push_back({std::move(number), std::string(text)});
  }
  return merge_stub_clauses(clauses);
}

std::optional<size_t> find_stub_ending_start(std::string_view first_line) {
  std::u32string line = decode_utf8(rstrip(first_line));
  if (line.empty()) return std::nullopt;
  const size_t n = line.size();
  if (line.back() == U'\u2026') return n - 1;
  if (line.back() != U'.') return std::nullopt;
  size_t dots = 0;
  size_t i = n;  // one past the character being looked at
  while (i > 0 && (line[i - 1] == U'.' || is_stub_blank(line[i - 1]))) {
    if (line[i - 1] == U'.') ++dots;
    --i;
  }
  if (dots >= kMinDotsForEllipsisMarker) return i;
  if (n >= kMinLenForSpacedPeriodMarker && is_stub_blank(line[n - 2])) {
    size_t pos = n - 2;
    while (pos > 0 && is_stub_blank(line[pos - 1])) --pos;
    return pos;
  }
  return std::nullopt;
}

std::vector<ClauseData> merge_stub_clauses(const std::vector<ClauseData>& clauses) {
  std::vector<ClauseData> out;
  size_t i = 0;
  while (i < clauses.size()) {
    const ClauseData& current = clauses[i];
    if (i + 1 < clauses.size() && clauses[i + 1].clause_number == current.clause_number) {
      std::string_view text = current.text;
      std::string_view first_line = rstrip(text.substr(0, text.find('\n')));
      if (std::optional<size_t> start = find_stub_ending_start(first_line)) {
        const std::string head = encode_utf8(decode_utf8(first_line).substr(0, *start));
        const std::string prefix(rstrip(head));
        const ClauseData& continuation = clauses[i + 1];
        std::string merged;
        if (!prefix.empty() && continuation.text.compare(0, prefix.size(), prefix) != 0) {
          merged = std::string(strip(prefix + " " + continuation.text));
        } else {
          merged = continuation.text;
        }
        out.push_back({current.clause_number, std::move(merged)});
        i += 2;
        continue;
      }
    }
    out.push_back(current);
    ++i;
  }
  return out;
}

}  // namespace vorn_tessary::chunker::id_regulation
