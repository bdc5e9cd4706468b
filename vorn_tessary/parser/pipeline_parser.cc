#include "vorn_tessary/parser/pipeline_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/component.h"
#include "vorn_tessary/utils/exception_utils.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::parser {

void PipelineParser::add_parser(std::shared_ptr<BaseParser> parser) {
  parsers_.push_back(std::move(parser));
}

Json PipelineParser::parse(const Json& elements, const Json& options,
                           const OptionFunctions& functions) const {
  return run(parsers_, elements, options, functions);
}

Json PipelineParser::run(const Parsers& parsers, Json elements, const Json& options,
                         const OptionFunctions& functions) {
  return normalize_errors("PipelineParser", [&]() -> Json {
    const bool collides = Options(options, "PipelineParser").present("loaded_elements") ||
                          functions.count("loaded_elements");
    if (!parsers.empty() && collides) {
      throw TypeError("parse() got multiple values for keyword argument 'loaded_elements'");
    }
    Json current = std::move(elements);
    for (const auto& parser : parsers) {
      if (!parser) throw AttributeError("'NoneType' object has no attribute 'parse'");
      current = parser->parse_with(std::move(current), options, functions);
    }
    return current;
  });
}

}  // namespace vorn_tessary::parser
