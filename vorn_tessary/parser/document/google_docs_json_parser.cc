/*
 * Gives uncategorized elements the structure a fixed table holds for their named style type, then
 * drops elements with blank text. The two Json entry points lead to parse_as_records, while the
 * record overload of parse does the work in place. Both routes run inside normalize_errors, so a
 * TypeError from the style check reaches the caller as UnexpectedError.
 */
#include "vorn_tessary/parser/document/google_docs_json_parser.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/parser/document/internal/document_parser_utils.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::document {

std::string GoogleDocsJSONParser::map_named_style_to_structure(std::string_view named_style_type) {
  for (const auto& [name, structure] : NAMED_STYLE_TO_STRUCTURE) {
    if (name == named_style_type) return std::string(structure);
  }
  return std::string(model::PARAGRAPH);
}

Json GoogleDocsJSONParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json GoogleDocsJSONParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

void GoogleDocsJSONParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    for (model::Element& e : elements) {
      if (e.structure != model::UNCATEGORIZED_TEXT) continue;
      const Json* other = nullptr;
      const std::string style = style_entry(e, "named_style_type", &other);
      // A list or mapping cannot be looked up in a Python dict, hence the wording of the error. An
      // empty one does not get here, since style_entry reads it as no style.
      if (other && (other->is_array() || other->is_object())) {
        throw TypeError(std::string("unhashable type: '") + py_type_name(*other) + "'");
      }
      // A number or flag matches no row.
      e.structure = other ? std::string(model::PARAGRAPH) : map_named_style_to_structure(style);
    }
    remove_empty_elements(elements);
  });
}

}  // namespace vorn_tessary::parser::document
