// Helpers shared by the data generators' binding files: reading element
// lists into records for the few keys a run touches, the logger a
// generator's Python class names, and a generate call's arguments.
#pragma once
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind {

// The records of `elements`, read for `keys` (and the texts when `texts`,
// else kept as the caller's); a list the codec does not take is converted
// the exact way, with its errors.
struct ReadList {
  ReadList(std::vector<std::string_view> keys, bool texts)
      : reader(KeySet{.declared = true, .every_key = false, .keys = std::move(keys), .text = texts}) {}
  std::vector<model::Element> read(py::handle elements) {
    if (auto records = reader.read(elements)) {
      by_codec = true;
      return std::move(*records);
    }
    return model::Element::from_list_dict(to_json(elements));
  }
  py::object write(const std::vector<model::Element>& records) {
    return by_codec ? write_elements(records, &reader) : write_elements(records);
  }
  ElementReader reader;
  bool by_codec = false;
};

inline vorn_core::Logger logger_of(const py::object& self) {
  require_gil("logger_of");
  // A subclass logs under its own class name.
  return vorn_core::LoggerManager().get_logger(self.get_type().attr("__name__").cast<std::string>());
}

// A generate call's arguments: the element list and the keyword options left.
struct Bound {
  py::object elements;
  py::dict kwargs;
};
inline Bound bind_call(const DeclaredParams& params, const py::args& args, const py::kwargs& given) {
  Bound b{py::none(), given ? py::dict(given) : py::dict()};
  b.elements = params.bind(args, b.kwargs)[0];
  return b;
}

// A field of an answer a caller's component gave: an attribute, or a
// mapping's entry (None when absent).
inline py::object field_of(py::handle value, const char* name) {
  if (PyDict_Check(value.ptr())) {
    PyObject* v = PyDict_GetItemString(value.ptr(), name);
    return v ? py::reinterpret_borrow<py::object>(v) : py::none();
  }
  return py::getattr(value, name, py::none());
}

}  // namespace vorn_tessary::py_bind
