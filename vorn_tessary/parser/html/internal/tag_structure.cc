/*
 * Finds a tag's structure in two steps: a range check takes the heading tags and a scan of a small
 * table takes the rest.
 */
#include "vorn_tessary/parser/html/internal/tag_structure.h"

#include <utility>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser::html {

std::optional<std::string_view> tag_structure(std::string_view tag) {
  if (tag.size() == 2 && tag[0] == 'h' && tag[1] >= '1' && tag[1] <= '6') {
    // The digit is the index: "h2" reads HEADING[2].
    return model::HEADING[tag[1] - '0'];
  }
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"audio", model::AUDIO}, {"video", model::VIDEO}, {"footer", model::FOOTER}, {"header", model::HEADER},
      {"title", model::TITLE}, {"table", model::TABLE}, {"img", model::IMAGE},     {"svg", model::IMAGE}};
  for (const auto& [key, structure] : kTable) {
    if (key == tag) return structure;
  }
  return std::nullopt;
}

}  // namespace vorn_tessary::parser::html
