#include "vorn_tessary/parser/document/pptx_parser.h"

#include "vorn_tessary/parser/document/document_parser_utils.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/utils/py_errors.h"
#include "vorn_tessary/utils/py_repr.h"
#include "vorn_tessary/utils/text.h"

namespace vorn_tessary::parser::document {

Json PPTXParser::parse(const Json& loaded_elements, const Json&) {
  return normalize_errors(class_name(), [&] {
    const size_t count = loaded_elements.is_array() ? loaded_elements.size() : 0;
    logger_.debug("Parsing " + std::to_string(count) + " loaded elements");
    std::vector<model::Element> elements = model::Element::from_list_dict(loaded_elements);
    for (model::Element& e : elements) {
      if (e.structure != model::UNCATEGORIZED_TEXT) continue;
      const Json* other = nullptr;
      const std::string name = to_upper(style_entry(e, "placeholder", &other));
      if (other) {
        throw AttributeError(std::string("'") + py_type_name(*other) +
                             "' object has no attribute 'upper'");
      }
      e.structure = std::string(model::PARAGRAPH);
      for (const auto& [placeholder, structure] : PLACEHOLDER_TO_STRUCTURE) {
        if (placeholder == name) e.structure = std::string(structure);
      }
    }
    std::vector<model::Element> kept = remove_empty_elements(
        std::move(elements), [&] { logger_.debug("Skipping empty or unsupported chart element"); });
    logger_.info("Finished parsing. " + std::to_string(kept.size()) +
                 " elements retained after filtering.");
    return model::Element::to_list_dict(kept);
  });
}

}  // namespace vorn_tessary::parser::document
