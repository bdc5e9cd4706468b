#include "vorn_tessary/parser/document/txt_parser.h"

#include "vorn_tessary/model/element.h"
#include "vorn_tessary/utils/exception_utils.h"

namespace vorn_tessary::parser::document {

Json TXTParser::parse(const Json& loaded_elements, const Json&) {
  return normalize_errors(class_name(), [&] {
    std::vector<model::Element> elements = model::Element::from_list_dict(loaded_elements);
    for (model::Element& e : elements) {
      if (e.structure == model::UNCATEGORIZED_TEXT) e.structure = std::string(model::PARAGRAPH);
    }
    return model::Element::to_list_dict(elements);
  });
}

}  // namespace vorn_tessary::parser::document
