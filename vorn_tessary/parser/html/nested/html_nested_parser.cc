/*
 * Turns a loaded page into elements through a fresh HTMLJsonProcessor, as a Json list for parse
 * and as model elements for parse_record.
 */
#include "vorn_tessary/parser/html/nested/html_nested_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/parser/html/nested/html_json_processor.h"

namespace vorn_tessary::parser::html {

Json HTMLNestedParser::parse(const Json& loaded_elements, const Json&) {
  return guarded(
      [&] { return model::Element::to_list_dict(HTMLJsonProcessor().process_item(loaded_elements)); });
}

// Runs without guarded, so errors leaving the processor reach the caller as they are.
std::vector<model::Element> HTMLNestedParser::parse_record(const model::PageRecord& page) const {
  return HTMLJsonProcessor().process_item(page);
}

Json HTMLNestedParser::parse_with(Json loaded_elements, const Json& options, const OptionFunctions&) {
  return parse(loaded_elements, options);
}

}  // namespace vorn_tessary::parser::html
