// What every regulation article grouper shares: the article group record, the
// read-only view of a tagged element, the tags that end a body walk, and the
// helpers the chunker applies to a finished group (joined text, first page,
// positions, section type, clauses).
//   std::vector<ArticleGroup> groups = group_by_article(elements);
//   std::string text = join_text(groups[0].elements);
// Groups point at the elements of a RegulationElements list, which must
// outlive the groups. Everything here is stateless; threads may share it.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/chunker/id_regulation/models.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::chunker::id_regulation {

namespace reg = vorn_tessary::id_regulation;
using reg::RegulationParserMetadataKey;
using reg::RegulationStructure;

// The metadata values of one tagged element that the groupers and the
// chunker read: the structure tag, the structural keys, "page_number" and
// "coordinates". Every other key reads as absent, and so does None.
class ElementMeta {
 public:
  static constexpr size_t kSlots = 27;
  static constexpr size_t kPageSlot = kSlots - 2;
  static constexpr size_t kCoordinatesSlot = kSlots - 1;

  // The slot of a key read here; -1 for any other key.
  static int slot_of(RegulationParserMetadataKey key);
  static int slot_of(std::string_view key);

  // The value, null when absent.
  const Json& get(RegulationParserMetadataKey key) const { return at(slot_of(key)); }
  const Json& get(std::string_view key) const { return at(slot_of(key)); }
  const Json& page_number() const { return at(kPageSlot); }
  const Json& coordinates() const { return at(kCoordinatesSlot); }

  // The element carried a metadata mapping (an empty one too).
  bool is_map = false;

 private:
  friend class RegulationElements;
  struct Field {
    int slot;
    Json value;
  };
  const Json& at(int slot) const;

  // The values are fields [begin_, begin_ + count_) of the list's pool.
  const std::vector<Field>* pool_ = nullptr;
  uint32_t begin_ = 0;
  uint32_t count_ = 0;
};

// One tagged element as the groupers read it: its text ("" when absent or
// not text) and its metadata values.
struct RegulationElement {
  std::string_view text;
  ElementMeta metadata;
  // A piece of a longer element's text: the text it holds itself (`text`
  // views it) and the element it was cut from, whose metadata it reads.
  std::string own_text;
  const RegulationElement* origin = nullptr;
};

// One element of a document's list, never copied by a grouper.
using ElementRef = const RegulationElement*;
using ElementList = std::vector<ElementRef>;

// The elements of one document, in order, with the texts they hold. The
// texts are views: of strings kept here, or of strings the caller keeps
// alive for as long as the elements are used. Not copyable (elements point
// into it); movable.
class RegulationElements {
 public:
  RegulationElements() = default;
  // From element dictionaries (JSON), every text copied; an item that is
  // not a dictionary reads as an element without text or metadata.
  explicit RegulationElements(const Json& elements);
  RegulationElements(RegulationElements&&) = default;
  RegulationElements& operator=(RegulationElements&&) = default;
  RegulationElements(const RegulationElements&) = delete;
  RegulationElements& operator=(const RegulationElements&) = delete;

  // Room for `elements` elements holding `values` metadata values in all.
  void reserve(size_t elements, size_t values = 0) {
    elements_.reserve(elements);
    pool_->reserve(values);
  }
  // A new element at the end; valid until the next add().
  RegulationElement& add();
  // Sets a metadata value of the element added last, when `slot` is one
  // read here (ElementMeta::slot_of); a slot is set once.
  void set(RegulationElement& last, int slot, Json value);
  // A new element at the end read from an element dictionary (JSON), its
  // text copied; anything but a dictionary reads as an element without
  // text or metadata.
  RegulationElement& add(const Json& element);
  // Keeps `text` for the life of this list; a view of it.
  std::string_view keep(std::string text);

  size_t size() const { return elements_.size(); }
  bool empty() const { return elements_.empty(); }
  const RegulationElement& operator[](size_t i) const { return elements_[i]; }
  // Every element, in order.
  ElementList refs() const;

 private:
  std::vector<RegulationElement> elements_;
  std::deque<std::string> texts_;
  // Every element's metadata values, one run per element (held apart, so
  // that the elements' pointers to it survive a move).
  std::unique_ptr<std::vector<ElementMeta::Field>> pool_ =
      std::make_unique<std::vector<ElementMeta::Field>>();
};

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

// The element's metadata values.
inline const ElementMeta& metadata_of(const RegulationElement& element) {
  return element.origin ? element.origin->metadata : element.metadata;
}
// The value under `key`, null when absent.
const Json& meta_value(const Json& metadata, std::string_view key);
inline const Json& meta_value(const ElementMeta& metadata, std::string_view key) { return metadata.get(key); }
inline const Json& meta_value(const ElementMeta& metadata, RegulationParserMetadataKey key) {
  return metadata.get(key);
}
// The structure tag text, "" when absent or not text.
std::string_view tag_of(const ElementMeta& metadata);
bool tag_is(const ElementMeta& metadata, RegulationStructure tag);
// Present and truthy as Python reads it (not null, false, zero or empty).
bool is_set(const Json& value);

// The stub marker test's blanks (the only characters between the periods
// of a dot ellipsis or before a spaced final period), the least number of
// periods of a dot ellipsis and the least length of a spaced-period line.
inline constexpr std::u32string_view STUB_WHITESPACE = U" \t";
inline constexpr size_t MIN_DOTS_FOR_ELLIPSIS_MARKER = 3;
inline constexpr size_t MIN_LEN_FOR_SPACED_PERIOD_MARKER = 2;

// The texts of a set of tags, in its order.
template <size_t N>
std::vector<std::string_view> tag_texts(const std::array<RegulationStructure, N>& tags) {
  std::vector<std::string_view> out;
  for (RegulationStructure tag : tags) out.push_back(reg::to_string(tag));
  return out;
}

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
// The same as references to the elements' values.
std::vector<PositionRef> position_refs(const ElementList& elements);
Json position_json(const std::vector<PositionRef>& positions);
// "closing" when the text begins with the enactment formula, else "body".
std::string detect_article_section_type(std::string_view article_text);

// The numbered clauses of an article text, with a clause cut by a page
// break (a stub ending in ". . ." followed by the same number) joined again.
std::vector<ClauseData> extract_clauses(std::string_view article_text);
std::vector<ClauseData> merge_stub_clauses(const std::vector<ClauseData>& clauses);
// Code-point position where a stub marker ends the line, or none.
std::optional<size_t> find_stub_ending_start(std::string_view first_line);

}  // namespace vorn_tessary::chunker::id_regulation
