/*
 * Threads one element list through a sequence of parsers under a single error boundary. The JSON
 * form hands each parser's result to the next, while the record forms let the parsers change a
 * shared list in place through run_each. Each form checks the options before the first parser
 * runs. The merged key set tells a caller beforehand what the whole sequence reads.
 */
#include "vorn_tessary/parser/pipeline_parser.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/component/exception_utils.h"

namespace vorn_tessary::parser {

// A null pointer is accepted here and refused only when a run reaches it.
void PipelineParser::add_parser(std::shared_ptr<BaseParser> parser) { parsers_.push_back(std::move(parser)); }

Json PipelineParser::parse(const Json& elements, const Json& options,
                           const OptionFunctions& functions) const {
  return run(parsers_, elements, options, functions);
}

namespace {

// The name is taken by the list argument of each parser's parse, so it may come neither as data
// nor as a function. With no parsers nothing would collide, and the option passes.
void check_options(const Parsers& parsers, const Json& options, const OptionFunctions& functions) {
  const bool collides =
      Options(options, "PipelineParser").present("loaded_elements") || functions.count("loaded_elements");
  if (!parsers.empty() && collides) {
    throw TypeError("parse() got multiple values for keyword argument 'loaded_elements'");
  }
}

const BaseParser& present(const std::shared_ptr<BaseParser>& parser) {
  if (!parser) throw AttributeError("'NoneType' object has no attribute 'parse'");
  return *parser;
}

}  // namespace

Json PipelineParser::run(const Parsers& parsers, Json elements, const Json& options,
                         const OptionFunctions& functions, const std::string& component) {
  // The option check sits inside the wrapper too, so its TypeError is converted like a parser's
  // own error.
  return normalize_errors(component, [&]() -> Json {
    check_options(parsers, options, functions);
    Json current = std::move(elements);
    for (const auto& parser : parsers) {
      // Tested in turn, not up front: parsers ahead of a null entry have already run when it
      // throws.
      present(parser);
      current = parser->parse_with(std::move(current), options, functions);
    }
    return current;
  });
}

KeySet PipelineParser::key_set(const Parsers& parsers) {
  // Starting values are neutral for the merge below: false for flags joined with "or", true for
  // those joined with "and".
  KeySet all{.declared = true,
             .every_key = false,
             .text = false,
             .text_length = true,
             .metadata = false,
             .keeps_metadata = true,
             .each = true,
             .share_values = true,
             .partial = true};
  for (const auto& parser : parsers) {
    // One null or undeclared parser discards the whole merge.
    if (!parser) return {};
    KeySet use = parser->key_set();
    if (!use.declared) return {};
    all.every_key = all.every_key || use.every_key;
    all.text = all.text || use.text;
    all.metadata = all.metadata || use.metadata;
    all.each = all.each && use.each;
    all.share_values = all.share_values && use.share_values;
    // A parser that does not read metadata has no say here: with use.metadata false the flag stays
    // as it was. text_length follows the same rule for text.
    all.keeps_metadata = all.keeps_metadata && (!use.metadata || use.keeps_metadata);
    all.text_length = all.text_length && (!use.text || use.text_length);
    all.partial = all.partial && use.partial;
    // Keys are appended as they come, so one read by two parsers is listed twice.
    all.keys.insert(all.keys.end(), use.keys.begin(), use.keys.end());
  }
  return all;
}

void PipelineParser::run_records(const Parsers& parsers, std::vector<model::Element>& elements,
                                 const Json& options, const OptionFunctions& functions,
                                 const std::string& component) {
  run_each(parsers, options, functions, component,
           [&](BaseParser& parser) { parser.parse_records(elements, options, functions); });
}

bool PipelineParser::run_partial(const Parsers& parsers, model::PartialList& elements, const Json& options,
                                 const OptionFunctions& functions, const std::string& component) {
  bool all = true;
  run_each(parsers, options, functions, component,
           [&](BaseParser& parser) { all = all && parser.parse_partial(elements, options, functions); });
  return all;
}

void PipelineParser::run_each(const Parsers& parsers, const Json& options, const OptionFunctions& functions,
                              const std::string& component, const std::function<void(BaseParser&)>& step) {
  normalize_errors(component, [&] {
    check_options(parsers, options, functions);
    for (const auto& parser : parsers) {
      present(parser);
      step(*parser);
    }
  });
}

}  // namespace vorn_tessary::parser
