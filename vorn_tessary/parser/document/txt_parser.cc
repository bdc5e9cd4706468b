/*
 * Replaces the uncategorized structure with paragraph and leaves other structures as they are. The
 * Json path first normalizes the elements, while the model path edits the structure field
 * directly.
 */
#include "vorn_tessary/parser/document/txt_parser.h"

#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::document {

Json TXTParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json TXTParser::parse_with(Json elements, const Json&, const OptionFunctions&) {
  return normalize_errors(component_name(), [&]() -> Json {
    // Must come before the loop: an element without a structure then reads as uncategorized and
    // becomes a paragraph too.
    normalize_elements(elements);
    for (Json& e : elements) {
      if (structure_of(e) == model::UNCATEGORIZED_TEXT) set_structure(e, model::PARAGRAPH);
    }
    // The lambda captures `elements` by reference, so without the move this would copy the whole
    // array.
    return std::move(elements);
  });
}

void TXTParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  for (model::Element& e : elements) {
    if (e.structure == model::UNCATEGORIZED_TEXT) e.structure = model::PARAGRAPH;
  }
}

}  // namespace vorn_tessary::parser::document
