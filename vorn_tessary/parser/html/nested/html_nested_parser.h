// HTMLNestedParser: the elements of a page loaded by the nested HTML loader
// (its nested page record), made by a new HTMLJsonProcessor per call:
// numbered title, text, list, link, media and table elements.
//   Json elements = HTMLNestedParser().parse(nested_page, Json::object());
// Keeps no state: threads may share an instance.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/page_node.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser::html {

class HTMLNestedParser : public BaseParser, public Component {
 public:
  // Options are ignored. A page the processor cannot walk is logged and
  // answered with an empty list; what leaves the processor (elements of
  // the wrong type, reading the source of a failed page) is normalized as
  // every parser's errors are: coded errors pass, anything else becomes
  // UnexpectedError naming this parser.
  Json parse(const Json& loaded_elements, const Json& options) override;
  Json parse_with(Json loaded_elements, const Json& options, const OptionFunctions& functions) override;
  // The same as records, for a caller that reads the page record itself.
  std::vector<model::Element> parse_record(const model::PageRecord& page) const;
  std::string class_name() const override { return "HTMLNestedParser"; }
};

}  // namespace vorn_tessary::parser::html
