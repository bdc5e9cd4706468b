// PipelineParser: runs parsers in the order they were added over one
// element list, each given the previous parser's result and every option of
// the call.
//   PipelineParser p;
//   p.add_parser(std::make_shared<document::PDFParser>());
//   p.add_parser(std::make_shared<table::TableCaptionParser>());
//   Json parsed = p.parse(elements, {{"header_footer_tolerance", 2}});
// Not synchronised: add every parser before parses run on several threads.
#pragma once
#include <functional>
#include <memory>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::parser {

using Parsers = std::vector<std::shared_ptr<BaseParser>>;

// Not a BaseParser itself: its list argument is `elements`, so a pipeline
// cannot stand in another pipeline.
class PipelineParser {
 public:
  PipelineParser() = default;

  // Appends `parser`; the same parser may be added more than once.
  void add_parser(std::shared_ptr<BaseParser> parser);
  const Parsers& parsers() const { return parsers_; }

  // The last parser's result, or `elements` when there is none. Errors of
  // the coded family pass unchanged; any other (an option named
  // "loaded_elements" included) becomes UnexpectedError naming
  // PipelineParser. The first failing parser ends the call.
  Json parse(const Json& elements, const Json& options, const OptionFunctions& functions = {}) const;

  // parse() over a given parser list; `component` is the name its errors
  // give the pipeline (a host subclass's own).
  static Json run(const Parsers& parsers, Json elements, const Json& options,
                  const OptionFunctions& functions = {}, const std::string& component = "PipelineParser");
  // What run_records reads: declared when every parser works on records,
  // the keys any of them reads.
  static KeySet key_set(const Parsers& parsers);
  // run() over records, changed in place; every parser must declare its key
  // set.
  static void run_records(const Parsers& parsers, std::vector<model::Element>& elements, const Json& options,
                          const OptionFunctions& functions = {},
                          const std::string& component = "PipelineParser");
  // run() over partial records (key_set says "partial"); false where a
  // parser finds they do not suffice (its parse_partial), the records then
  // to be parsed whole from the caller's list.
  static bool run_partial(const Parsers& parsers, model::PartialList& elements, const Json& options,
                          const OptionFunctions& functions = {},
                          const std::string& component = "PipelineParser");
  // run() as `step` runs each parser (over a form of the list the caller
  // holds), with the same option check and errors.
  static void run_each(const Parsers& parsers, const Json& options, const OptionFunctions& functions,
                       const std::string& component, const std::function<void(BaseParser&)>& step);

 private:
  Parsers parsers_;
};

}  // namespace vorn_tessary::parser
