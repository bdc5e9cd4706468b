// The list the tagging walks read, whatever holds the caller's elements
// (element records or JSON maps): each walked element names the caller's
// element it comes from and carries its text (its own for a split piece)
// and whether it is page boilerplate. A walk answers the tags of every
// walked element; the caller's form writes the tagged elements from them.
//   WalkList list = walk_list(facts);
//   list = split_walk_list(list, &article_boundary_pieces);
//   mark_walk_furniture(list, facts);
//   Tagging tagged = tag_walk_by_legislation_type(list, metadata);
// Texts are views of the caller's texts: the caller's elements outlive the
// lists made from them.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/id_regulation/element_facts.h"
#include "vorn_tessary/utils/id_regulation/constants.h"

namespace vorn_tessary::parser::id_regulation {

struct WalkElement {
  size_t origin = 0;
  std::string_view text;
  // The text of a split piece, which `text` views.
  std::shared_ptr<const std::string> piece;
  // Flagged running furniture (by its own metadata or by the marker).
  bool furniture = false;
  // Furniture, or a text that is page boilerplate.
  bool boilerplate = false;
};
using WalkList = std::vector<WalkElement>;

// One walked element per caller element.
WalkList walk_list(std::span<const ElementFacts> facts);
// Each element whose text `pieces_of` splits replaced by one element per
// piece; the same elements otherwise.
using PiecesOf = std::optional<std::vector<std::string>> (*)(std::string_view);
WalkList split_walk_list(const WalkList& elements, PiecesOf pieces_of);
// Flags the running headers and footers (see find_repeated_page_furniture).
void mark_walk_furniture(WalkList& elements, std::span<const ElementFacts> facts);
// The stripped texts of the content elements, position for position.
std::vector<std::string> walk_content_texts(const WalkList& elements);
// The texts of the content elements joined with "\n": what document
// metadata is read from.
std::string join_walk_content_texts(const WalkList& elements);

// The number of per-element structural keys (STRUCTURAL_METADATA_KEYS).
inline constexpr size_t kStructuralKeyCount =
    static_cast<size_t>(vorn_tessary::id_regulation::RegulationParserMetadataKey::TITLE) -
    static_cast<size_t>(vorn_tessary::id_regulation::RegulationParserMetadataKey::STRUCTURE) - 1;

// The tags of one walked element: its structure and the structural values
// in STRUCTURAL_METADATA_KEYS order. A boilerplate element is tagged
// "unknown" with every value null.
struct ElementTags {
  vorn_tessary::id_regulation::RegulationStructure structure =
      vorn_tessary::id_regulation::RegulationStructure::UNKNOWN;
  std::array<Json, kStructuralKeyCount> values{};
  // The value of one structural key.
  Json& operator[](vorn_tessary::id_regulation::RegulationParserMetadataKey key);
};

// A walk's answer: the list it walked (a walk may split elements) and the
// tags of each of its elements.
struct Tagging {
  WalkList elements;
  std::vector<ElementTags> tags;
};

size_t count_walk_anchors(const Tagging& tagged);
bool has_walk_structure(const Tagging& tagged, vorn_tessary::id_regulation::RegulationStructure structure);

}  // namespace vorn_tessary::parser::id_regulation
