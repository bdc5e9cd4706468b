/*
 * Gives uncategorized elements a structure from their style name, then drops blank ones. Both map
 * entry points lead through parse_as_records to the record parse, which does the work. Options and
 * functions are passed along but not read.
 */
#include "vorn_tessary/parser/document/docx_parser.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/base/text.h"
#include "vorn_tessary/component/exception_utils.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/document/internal/document_parser_utils.h"
#include "vorn_tessary/parser/internal/element_list.h"
#include "vorn_tessary/utils/text_number.h"

namespace vorn_tessary::parser::document {

std::string docx_style_structure(std::string_view style_name) {
  constexpr std::string_view kHeading = "Heading";
  if (style_name.starts_with(kHeading)) {
    // "Heading 03" leaves "03" and gives level 3; a bare "Heading" leaves nothing and falls
    // through to paragraph.
    const std::string_view level = strip(style_name.substr(kHeading.size()));
    if (!level.empty() && is_decimal(level)) {
      try {
        const int64_t n = parse_int(level);
        // The range check also guards the HEADING index, so "Heading 0" becomes a paragraph.
        if (n >= 1 && n <= model::MAX_HEADING_LEVEL) return std::string(model::HEADING[n]);
      } catch (const ValueError&) {
        // Beyond any integer type: beyond the heading levels too.
      }
    }
    return std::string(model::PARAGRAPH);
  }
  if (style_name == "Header") return std::string(model::HEADER);
  if (style_name == "Title") return std::string(model::TITLE);
  if (style_name == "Footer") return std::string(model::FOOTER);
  return std::string(model::PARAGRAPH);
}

Json DOCXParser::parse(const Json& loaded_elements, const Json& options) {
  return parse_with(loaded_elements, options, {});
}

Json DOCXParser::parse_with(Json elements, const Json& options, const OptionFunctions& functions) {
  // Wrapped here as well as in the record parse, because converting between maps and records
  // happens outside that inner call.
  return normalize_errors(component_name(),
                          [&] { return parse_as_records(std::move(elements), options, functions); });
}

void DOCXParser::parse(model::ElementList& elements, const Json&, const OptionFunctions&) {
  normalize_errors(component_name(), [&] {
    for (model::Element& e : elements) {
      // Keeps structures that were already set, and their style_name is not checked either.
      if (e.structure != model::UNCATEGORIZED_TEXT) continue;
      const Json* other = nullptr;
      const std::string style = style_entry(e, "style_name", &other);
      // Only a truthy non-string gets here; a missing or falsy style gives an empty name, hence a
      // paragraph.
      if (other) {
        throw AttributeError(std::string("'") + py_type_name(*other) +
                             "' object has no attribute 'startswith'");
      }
      e.structure = docx_style_structure(style);
    }
    remove_empty_elements(elements);
  });
}

}  // namespace vorn_tessary::parser::document
