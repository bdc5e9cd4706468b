// Keyword options of a parse call split into data (Json) and values that
// are not data (a caller's caption extractor, any Python object), which
// travel as OptionFunctions and reach a caller's Python parser unchanged.
//   auto [options, functions] = split_parse_options(kwargs);
//   out = parser.parse_with(elements, options, functions);
#pragma once
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "python/bind/common.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::py_bind {

// A Python value passed as an option: called with the GIL, the arguments
// unpacked, the result converted by value.
class PyOptionFunction final : public parser::OptionFunction {
 public:
  explicit PyOptionFunction(py::handle obj) : ref_(obj) {}
  Json call(const Json& args) const override;
  const py::object& object() const { return ref_.get(); }

 private:
  PyRef ref_;
};

// Needs the GIL. A value json.dumps would refuse becomes a function option.
std::pair<Json, parser::OptionFunctions> split_parse_options(const py::kwargs& kwargs);

// Adds the function options back to keyword arguments for a Python callee:
// Python values as they were given, native ones as callables.
void add_function_options(py::dict& kwargs, const parser::OptionFunctions& functions);

// The records of a parse: parsed in place, the call's options given.
using RecordParse = std::function<void(std::vector<model::Element>& records, const Json& options,
                                       const parser::OptionFunctions& functions)>;

// A list of plain element dicts parsed as records (`use` says what the
// parse reads) without the GIL, and the parsed dicts; nullopt for anything
// else, which the caller parses the exact way. A parse of each record on
// its own (use.each) goes part by part, so each part's dicts are read and
// written while the processor still holds them.
std::optional<py::object> parse_as_records(const KeySet& use, py::handle elements, const py::kwargs& options,
                                           const RecordParse& parse);

// The partial records of a parse: parsed in place, the call's options
// given; false where they do not suffice (parse_partial).
using PartialParse = std::function<bool(model::PartialList& records, const Json& options,
                                        const parser::OptionFunctions& functions)>;

// A list of plain element dicts parsed as partial records without the GIL
// (for a "partial" key set `use`), and the parsed dicts; nullopt for
// anything else, or where the parse finds they do not suffice, which the
// caller then parses as records.
std::optional<py::object> parse_as_partial(const KeySet& use, py::handle elements, const py::kwargs& options,
                                           const PartialParse& parse);

// A parser's parse: plain element dicts cross as records when the parser
// works on records, anything else as a JSON tree; the native work runs
// without the GIL.
py::object parse_elements(parser::BaseParser& self, py::handle loaded, const py::kwargs& options);

}  // namespace vorn_tessary::py_bind
