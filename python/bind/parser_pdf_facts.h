// PDFParser over a caller's element dicts without records: the values its
// passes read are decoded straight from the dicts into the list's facts
// (parser::document::PDFFacts), the passes run on them without the GIL,
// and each element is written back as a new dict holding the caller's
// text, its new structure and its metadata dumped anew.
//   if (auto out = parse_pdf_facts(elements, kwargs, split_parse_options,
//                                  [&](PDFFacts& f, const Json& o, const OptionFunctions& fn) {
//         parser.parse_facts(f, o);
//       })) return std::move(*out);
#pragma once
#include <functional>
#include <optional>
#include <utility>

#include "python/bind/common.h"
#include "vorn_tessary/parser/base_parser.h"
#include "vorn_tessary/parser/document/pdf_parser.h"

namespace vorn_tessary::py_bind {

using FactsParse = std::function<void(parser::document::PDFFacts& facts, const Json& options,
                                      const parser::OptionFunctions& functions)>;

// The call's keyword options as data and functions (split_parse_options).
using SplitOptions = std::function<std::pair<Json, parser::OptionFunctions>(const py::kwargs& options)>;

// The parsed dicts of `elements`, `parse` changing the facts' structures
// only, the options split by `split` once the list is read; nullopt (nothing parsed) unless it is an exact list of plain
// element dicts whose every value the passes read is of a kind they use
// without raising (a text font family, numbers, coordinates as a list of
// at least four numbers, text labels, each possibly null or absent), which
// the caller then parses as records. Needs the GIL.
std::optional<py::object> parse_pdf_facts(py::handle elements, const py::kwargs& options,
                                          const SplitOptions& split, const FactsParse& parse);

// Whether `parser` is PDFParser itself (not a subclass, native or Python).
bool is_pdf_parser(const parser::BaseParser* parser);

}  // namespace vorn_tessary::py_bind
