// What every regulation article grouper shares: the article group record, the
// read-only view of a tagged element, the tags that end a body walk, and the
// helpers the chunker applies to a finished group (joined text, first page,
// positions, section type, clauses).
//   std::vector<ArticleGroup> groups = group_by_article(elements);
//   std::string text = join_text(groups[0].elements);
// Groups point at the caller's element dictionaries: the element list must
// outlive the groups. Everything here is stateless; threads may share it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/chunker/id_regulation/models.h"
#include "vorn_tessary/utils/id_regulation/constants.h"
#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::chunker::id_regulation {

namespace reg = vorn_tessary::id_regulation;
using reg::RegulationParserMetadataKey;
using reg::RegulationStructure;

// One element dictionary of the caller's list, never copied by a grouper.
using ElementRef = const Json*;
using ElementList = std::vector<ElementRef>;

// "\n\n": between the element texts of a chunk.
inline constexpr std::string_view ELEMENT_JOIN_SEPARATOR = "\n\n";

// One group of elements: an article, an amendment item, an elucidated
// article, an annex or the front matter. The optional texts hold the stored
// values as they are (null for none).
struct ArticleGroup {
  Json article_number;
  Json chapter_number;
  Json chapter_title;
  Json part_number;
  Json part_title;
  Json paragraph_number;
  Json paragraph_title;
  Json subparagraph_number;
  Json subparagraph_title;
  ElementList elements;
  Json amendment_extras = nullptr;  // an ordered map, or null
  Json section_type = nullptr;
  Json annex_number = nullptr;

  bool operator==(const ArticleGroup&) const = default;
};

// A group with no article, no hierarchy and the given elements.
ArticleGroup make_plain_group(ElementList elements);

// The element's metadata: its "metadata" map, or an empty map when that is
// missing, null, empty or not a map.
const Json& metadata_of(const Json& element);
// The value under `key`, null when absent.
const Json& meta_value(const Json& metadata, std::string_view key);
const Json& meta_value(const Json& metadata, RegulationParserMetadataKey key);
// The structure tag text, "" when absent or not text.
std::string_view tag_of(const Json& metadata);
bool tag_is(const Json& metadata, RegulationStructure tag);
// Present and truthy as Python reads it (not null, false, zero or empty).
bool is_set(const Json& value);

// The tags at which the standard and pure-amendment body walks stop.
bool is_stop_tag(std::string_view tag);
// Those tags, as their texts.
std::vector<std::string_view> stop_tags();

// The stripped, non-empty texts joined with ELEMENT_JOIN_SEPARATOR.
std::string join_text(const ElementList& elements);
// The first page_number that is not null, or null.
Json page_of(const ElementList& elements);
// One {"coordinates", "page_number"} per element holding both.
Json positions_of(const ElementList& elements);
// "closing" when the text begins with the enactment formula, else "body".
std::string detect_article_section_type(std::string_view article_text);

// The numbered clauses of an article text, with a clause cut by a page
// break (a stub ending in ". . ." followed by the same number) joined again.
std::vector<ClauseData> extract_clauses(std::string_view article_text);
std::vector<ClauseData> merge_stub_clauses(const std::vector<ClauseData>& clauses);
// Code-point position where a stub marker ends the line, or none.
std::optional<size_t> find_stub_ending_start(std::string_view first_line);

}  // namespace vorn_tessary::chunker::id_regulation
