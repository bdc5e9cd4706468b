/*
 * Both parse paths end in structure_slides: the Json path turns the elements into model records
 * and back, while the other works on the caller's list in place. Structures are set first and
 * blank elements dropped after, so the closing log count covers just what is left. Errors raised
 * on the way go through normalize_errors under the component's name.
 */
#include "vorn_tessary/parser/document/pptx_parser.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/document/internal/document_parser_utils.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::document {

Json PPTXParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json PPTXParser::parse_with(Json elements, const Json&, const OptionFunctions&) {
  return normalize_errors(component_name(), [&] {
    // Counted before the move below empties `elements`; anything but an array is logged as 0 and
    // left for from_list_dict to deal with.
    const size_t count = elements.is_array() ? elements.size() : 0;
    logger().debug("Parsing " + std::to_string(count) + " loaded elements");
    auto records = model::Element::from_list_dict(std::move(elements));
    structure_slides(records);
    return model::Element::to_list_dict(records);
  });
}

void PPTXParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    logger().debug("Parsing " + std::to_string(elements.size()) + " loaded elements");
    structure_slides(elements);
  });
}

void PPTXParser::structure_slides(std::vector<model::Element>& elements) {
  for (model::Element& e : elements) {
    if (e.structure != model::UNCATEGORIZED_TEXT) continue;
    const Json* other = nullptr;
    const std::string name = to_upper(style_entry(e, "placeholder", &other));
    if (other) {
      throw AttributeError(std::string("'") + py_type_name(*other) + "' object has no attribute 'upper'");
    }
    // Paragraph is the default, overridden by at most one table entry since the names there are
    // distinct. "Title" is upper-cased and matches TITLE; " TITLE" keeps its space and stays a
    // paragraph.
    e.structure = model::PARAGRAPH;
    for (const auto& [placeholder, structure] : PLACEHOLDER_TO_STRUCTURE) {
      if (placeholder == name) e.structure = structure;
    }
  }
  remove_empty_elements(elements, [&] { logger().debug("Skipping empty or unsupported chart element"); });
  logger().info("Finished parsing. " + std::to_string(elements.size()) +
                " elements retained after filtering.");
}

}  // namespace vorn_tessary::parser::document
