#include "python/bind/model_objects.h"

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::py_bind::model_objects {

const Names& names() {
  static const Names n = [] {
    auto intern = [](std::string_view text) {
      PyObject* k = PyUnicode_InternFromString(std::string(text).c_str());
      if (!k) throw py::error_already_set();
      return k;
    };
    return Names{intern("text"),
                 intern("structure"),
                 intern("metadata"),
                 {intern("source"), intern("source_type"), intern("loaded_datetime")},
                 intern(model::UNCATEGORIZED_TEXT)};
  }();
  return n;
}

// UTF-8 of a str; lone surrogates keep their three-byte form.
std::string text_of(PyObject* str) {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  if (s) return std::string(s, static_cast<size_t>(n));
  PyErr_Clear();
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.ptr())));
}

PyObject* py_text(std::string_view s) {
  PyObject* o = PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
  if (!o) throw py::error_already_set();
  return o;
}

// An exact str for a str or str subclass.
PyObject* exact_str(PyObject* s) {
  if (PyUnicode_CheckExact(s)) return Py_NewRef(s);
  PyObject* o = PyUnicode_FromObject(s);
  if (!o) throw py::error_already_set();
  return o;
}

// Element and ElementMetadata are plain C types, not declared classes: every element of every call
// crosses through them, so they skip pybind11's dispatch and instance registry.
PyTypeObject* make_type(const char* name, const char* doc, int size, std::vector<PyType_Slot> slots) {
  slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  slots.push_back({Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)});
  slots.push_back({0, nullptr});
  static std::vector<std::vector<PyType_Slot>> keep;  // the specs' slots live on
  keep.push_back(std::move(slots));
  auto* type_def =
      new PyType_Spec{name, size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, keep.back().data()};
  PyObject* type = PyType_FromSpec(type_def);
  if (!type) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace vorn_tessary::py_bind::model_objects
