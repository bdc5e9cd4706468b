/*
 * Bridges the two forms a parser can work in, element maps and records. Records reach a map parser
 * through parse_with; maps reach a record parser through parse_as_records. A parser whose
 * parse_with uses parse_as_records must override the record parse, because the default one calls
 * parse_with again and would recurse without end.
 */
#include "vorn_tessary/parser/base_parser.h"

#include <nlohmann/json.hpp>

namespace vorn_tessary::parser {

OptionFunction::~OptionFunction() = default;

Json NativeOptionFunction::call(const Json& args) const { return fn_(args); }

BaseParser::~BaseParser() = default;

// The functions are dropped here, so a parser that needs them must override this.
Json BaseParser::parse_with(Json loaded_elements, const Json& options, const OptionFunctions&) {
  return parse(loaded_elements, options);
}

KeySet BaseParser::key_set() const { return {}; }

bool BaseParser::parse_partial(model::PartialList&, const Json&, const OptionFunctions&) { return false; }

Json BaseParser::parse_as_records(Json elements, const Json& options, const OptionFunctions& functions) {
  model::ElementList records = model::Element::from_list_dict(std::move(elements));
  parse(records, options, functions);
  return model::Element::to_list_dict(records);
}

void BaseParser::parse(model::ElementList& elements, const Json& options, const OptionFunctions& functions) {
  elements =
      model::Element::from_list_dict(parse_with(model::Element::to_list_dict(elements), options, functions));
}

void BaseParser::parse_records(std::vector<model::Element>& elements, const Json& options,
                               const OptionFunctions& functions) {
  // If parse throws, the records are not moved back to the caller.
  model::ElementList records(std::move(elements));
  parse(records, options, functions);
  elements = std::move(records);
}

}  // namespace vorn_tessary::parser
