// HTMLFlatParser: gives every element of the flat HTML loader its structure
// from its "html_tags" chain (outermost tag first). An innermost media tag
// (img, svg, video, audio) decides; otherwise the outermost tag that has a
// structure does; otherwise the element is a paragraph.
//   Json parsed = HTMLFlatParser().parse(flat_elements, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::html {

class HTMLFlatParser : public BaseParser, public Component {
 public:
  // Options are ignored. Raises UnexpectedError for an element without
  // metadata or whose "html_tags" is present but not a list.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // Reads "html_tags" only; each element on its own.
  KeySet key_set() const override { return declared_key_set("HTMLFlatParser", "parse"); }
  void parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) override;
  std::string class_name() const override { return "HTMLFlatParser"; }

  // The structure of a chain (nullptr: no chain). Raises TypeError for a
  // chain that is neither a list nor text.
  static std::string_view structure_of_chain(const Json* chain);
  // The same over a list chain's tags (nullopt: a tag that is no text).
  static std::string_view structure_of_tags(const std::vector<std::optional<std::string_view>>& tags);
};

}  // namespace vorn_tessary::parser::html
