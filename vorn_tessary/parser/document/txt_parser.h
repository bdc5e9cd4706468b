// TXTParser: plain text has no style, so every uncategorized element of a
// loaded text file becomes a paragraph; nothing else changes (blank
// elements stay).
//   Json parsed = TXTParser().parse(elements, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::document {

class TXTParser : public BaseParser, public Component {
 public:
  // Raises UnexpectedError for a malformed element.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads no text nor metadata; each element on its own; a metadata dict is
  // new, its values the caller's.
  KeySet key_set() const override { return declared_key_set("TXTParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
  std::string class_name() const override { return "TXTParser"; }
};

}  // namespace vorn_tessary::parser::document
