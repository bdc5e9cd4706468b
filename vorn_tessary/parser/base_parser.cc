#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser {

OptionFunction::~OptionFunction() = default;

BaseParser::~BaseParser() = default;

Json BaseParser::parse_with(Json loaded_elements, const Json& options,
                            const OptionFunctions&) {
  return parse(loaded_elements, options);
}

}  // namespace vorn_tessary::parser
