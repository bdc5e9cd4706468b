// GoogleDocsJSONParser: the body paragraphs the Google Docs loader left
// uncategorized take the structure of their named style type ("TITLE",
// "HEADING_1" to "HEADING_6"; paragraph otherwise, "SUBTITLE" included).
// Structures the loader set stay; elements with blank text are dropped.
//   Json parsed = GoogleDocsJSONParser().parse(elements, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::document {

inline constexpr std::pair<std::string_view, std::string_view> NAMED_STYLE_TO_STRUCTURE[] = {
    {"TITLE", model::TITLE},          {"SUBTITLE", model::PARAGRAPH},   {"HEADING_1", model::HEADING[1]},
    {"HEADING_2", model::HEADING[2]}, {"HEADING_3", model::HEADING[3]}, {"HEADING_4", model::HEADING[4]},
    {"HEADING_5", model::HEADING[5]}, {"HEADING_6", model::HEADING[6]}, {"NORMAL_TEXT", model::PARAGRAPH},
};

class GoogleDocsJSONParser : public BaseParser, public Component {
 public:
  // Raises UnexpectedError for a malformed element or a named_style_type
  // that is a non-empty list or mapping.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads the metadata key "named_style_type" alone.
  KeySet key_set() const override { return declared_key_set("GoogleDocsJSONParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
  // The table's structure for `named_style_type`, paragraph when it has none.
  static std::string map_named_style_to_structure(std::string_view named_style_type);
  std::string class_name() const override { return "GoogleDocsJSONParser"; }
};

}  // namespace vorn_tessary::parser::document
