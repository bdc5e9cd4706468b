// DOCXParser: the body paragraphs a DOCX loader left uncategorized take the
// structure their paragraph style names: "Title", "Header", "Footer",
// "Heading 1" to "Heading 6" (with or without the space, leading zeros and
// any script's digits allowed), paragraph otherwise. Structures a loader
// set stay; elements with blank text are dropped.
//   Json parsed = DOCXParser().parse(elements, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <string_view>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::document {

// The structure of a paragraph style name.
std::string docx_style_structure(std::string_view style_name);

class DOCXParser : public BaseParser, public Component {
 public:
  // Raises UnexpectedError for a malformed element or a style_name that is
  // a true value other than text.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads the metadata key "style_name" alone.
  KeySet key_set() const override { return declared_key_set("DOCXParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
  std::string class_name() const override { return "DOCXParser"; }
};

}  // namespace vorn_tessary::parser::document
