#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser {

BaseParser::~BaseParser() = default;

}  // namespace vorn_tessary::parser
