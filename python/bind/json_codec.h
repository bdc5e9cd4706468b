// JSON text straight to Python values by the rules of Python's json module,
// beside the element codec: no Json tree in between. A fast parser
// (simdjson) reads what it can; our exact reader answers what only it does
// (NaN and Infinity, numbers beyond 64 bits or doubles, lone surrogates,
// Python's error messages and positions). Needs the GIL.
//   py::object rows = read_json_text(read_file(path, kJsonTextPadding));
#pragma once
#include <cstddef>
#include <optional>
#include <string>

#include "python/bind/common.h"

namespace simdjson::dom {
class element;
}  // namespace simdjson::dom

namespace vorn_tessary::py_bind {

// The bytes read_json_text wants past the end of its text (read_file's
// padding), so that the fast parser needs no copy.
extern const size_t kJsonTextPadding;

// The value of a JSON document. The bytes need not be UTF-8: that is
// checked (raising Python's UnicodeDecodeError) only when the fast parser
// fails. Raises json.JSONDecodeError as Python does for a bad text.
py::object read_json_text(std::string bytes);
// The Python value of a document the fast parser read already; nullopt
// where only the exact reader answers (read_json_text then does).
std::optional<py::object> read_json_document(const simdjson::dom::element& root);

}  // namespace vorn_tessary::py_bind
