/*
 * Turns raw element facts into a working list, refines it, and reads text and tag statistics back
 * out. Elements may be split into pieces, yet each keeps the index of the fact it came from, which
 * furniture marking uses to look up page and coordinates. The boilerplate flag set along the way
 * decides what the text readers skip, so marking has to happen before they are called.
 */
#include "vorn_tessary/parser/id_regulation/walk_list.h"

#include <set>

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/parser/id_regulation/parser_utils.h"
#include "vorn_tessary/utils/id_regulation/utils.h"

namespace vorn_tessary::parser::id_regulation {
namespace {

namespace reg = vorn_tessary::id_regulation;
using Key = reg::RegulationParserMetadataKey;

void set_boilerplate(WalkElement& element) {
  // Reads both furniture and text, so callers must set those two first.
  element.boilerplate = element.furniture || is_page_boilerplate(element.text);
}

}  // namespace

Json& ElementTags::operator[](Key key) {
  // Slots begin at the key just after STRUCTURE, which maps to 0. STRUCTURE itself would wrap
  // below zero, so it must not be passed; the structure has its own field.
  return values[static_cast<size_t>(key) - static_cast<size_t>(Key::STRUCTURE) - 1];
}

WalkList walk_list(std::span<const ElementFacts> facts) {
  WalkList out(facts.size());
  for (size_t i = 0; i < facts.size(); ++i) {
    WalkElement& element = out[i];
    element.origin = i;
    element.text = facts[i].text;
    // A missing flag means not furniture; a present one is judged by Python truthiness.
    element.furniture = facts[i].furniture_flag && reg::py_truthy(*facts[i].furniture_flag);
    set_boilerplate(element);
  }
  return out;
}

WalkList split_walk_list(const WalkList& elements, PiecesOf pieces_of) {
  WalkList out;
  out.reserve(elements.size());
  for (const WalkElement& element : elements) {
    auto pieces = pieces_of(element.text);
    // No result keeps the element whole, whereas a result with zero pieces drops it from the list.
    if (!pieces) {
      out.push_back(element);
      continue;
    }
    for (std::string& piece : *pieces) {
      // Copying carries origin and furniture over to every piece.
      WalkElement& added = out.emplace_back(element);
      added.piece = std::make_shared<const std::string>(std::move(piece));
      added.text = *added.piece;
      // The copied flag judged the whole text, so it is worked out again for the piece.
      set_boilerplate(added);
    }
  }
  return out;
}

// Needs the same facts the list was built from, since origin indexes into them.
void mark_walk_furniture(WalkList& elements, std::span<const ElementFacts> facts) {
  static const Json kNull = nullptr;
  std::vector<FurnitureFacts> read;
  read.reserve(elements.size());
  for (const WalkElement& element : elements) {
    const ElementFacts& origin = facts[element.origin];
    // One entry per element in list order, so the indexes found below apply directly to elements.
    read.push_back(FurnitureFacts::read(element.text, origin.page_number ? *origin.page_number : kNull,
                                        origin.coordinates ? *origin.coordinates : kNull));
  }
  for (size_t index : find_repeated_page_furniture(read)) {
    elements[index].furniture = true;
    elements[index].boilerplate = true;
  }
}

std::vector<std::string> walk_content_texts(const WalkList& elements) {
  std::vector<std::string> out;
  out.reserve(elements.size());
  for (const WalkElement& element : elements) {
    if (!element.boilerplate) out.emplace_back(strip(element.text));
  }
  return out;
}

std::string join_walk_content_texts(const WalkList& elements) {
  std::string text;
  // Tracks position rather than testing for empty text: "" followed by "a" gives "\na", keeping
  // the empty line.
  bool first = true;
  for (const WalkElement& element : elements) {
    if (element.boilerplate) continue;
    if (!first) text += '\n';
    first = false;
    text += element.text;
  }
  return text;
}

size_t count_walk_anchors(const Tagging& tagged) {
  size_t count = 0;
  for (const ElementTags& tags : tagged.tags) {
    // Counts elements, not distinct structures, so two elements with the same anchor structure add
    // 2.
    if (reg::contains_tag(reg::STRUCTURAL_ANCHOR_STRUCTURES, to_string(tags.structure))) ++count;
  }
  return count;
}

bool has_walk_structure(const Tagging& tagged, reg::RegulationStructure structure) {
  for (const ElementTags& tags : tagged.tags) {
    if (tags.structure == structure) return true;
  }
  return false;
}

}  // namespace vorn_tessary::parser::id_regulation
