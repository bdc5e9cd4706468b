// The element codec's rebuilt lists: a plain list's element dicts made anew
// around the caller's own values, with a few metadata keys set.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind::codec {

namespace {

// Builds new element dicts around the caller's own text and metadata values, so the writes here go
// to new dicts alone. rebuild_elements copies an element's metadata, passes the copy to the
// callback to set its keys, then wraps it in a new element dict; first_metadata_values looks at
// the first element only. Input that is not plain gives nullopt and drops what was built, while a
// Python error is thrown.
struct RebuiltKeys {
  PyObject* fields[3] = {interned("source"), interned("source_type"), interned("loaded_datetime")};
  PyObject* uncategorized = interned("uncategorized");
};

const RebuiltKeys& rebuilt_keys() {
  static const RebuiltKeys* k = new RebuiltKeys();  // kept for the life of the process
  return *k;
}

}  // namespace

void put(PyObject* dict, PyObject* key, PyObject* value) {
  if (PyDict_SetItem(dict, key, value) < 0) throw py::error_already_set();
}

// The pointers are borrowed from the first element's metadata, null for a key it lacks, so they
// last only while that dict keeps its values.
std::optional<std::vector<PyObject*>> first_metadata_values(py::handle elements,
                                                            std::span<const std::string_view> keys) {
  if (!PyList_CheckExact(elements.ptr()) || PyList_GET_SIZE(elements.ptr()) == 0) return std::nullopt;
  const std::optional<PlainElement> first = plain_element(PyList_GET_ITEM(elements.ptr(), 0));
  if (!first) return std::nullopt;
  std::vector<PyObject*> values;
  values.reserve(keys.size());
  for (std::string_view key : keys)
    values.push_back(PyDict_GetItemString(first->metadata, std::string(key).c_str()));
  return values;
}

std::optional<py::list> rebuild_elements(py::handle elements, SetMetadata set, void* context) {
  if (!PyList_CheckExact(elements.ptr())) return std::nullopt;
  const RebuiltKeys& k = rebuilt_keys();
  const ElementKeys& ek = element_keys();
  const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
  py::list out(n);
  GcPause pause;  // the dicts made here hold no cycles of their own
  for (Py_ssize_t i = 0; i < n; ++i) {
    auto e = plain_element(PyList_GET_ITEM(elements.ptr(), i));
    if (!e) return std::nullopt;
    py::dict md = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(PyDict_GET_SIZE(e->metadata) + 8));
    if (!md) throw py::error_already_set();
    // A dict keeps insertion order, so these three lead the copy wherever the caller's dict has
    // them.
    for (PyObject* field : k.fields) {
      PyObject* v = PyDict_GetItemWithError(e->metadata, field);
      if (!v && PyErr_Occurred()) throw py::error_already_set();
      if (!v || !PyUnicode_Check(v)) return std::nullopt;
      put(md.ptr(), field, v);
    }
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(e->metadata, &pos, &key, &value)) {
      if (!PyUnicode_Check(key)) return std::nullopt;
      // Comparing by identity is enough: an equal key that is another object sets the same value
      // again and keeps its place.
      if (key != k.fields[0] && key != k.fields[1] && key != k.fields[2]) put(md.ptr(), key, value);
    }
    set(context, static_cast<size_t>(i), md.ptr());
    PyObject* d = _PyDict_NewPresized(3);
    if (!d) throw py::error_already_set();
    // The list takes over the reference before d is filled, so a throw from put frees d along with
    // the list.
    PyList_SET_ITEM(out.ptr(), i, d);
    put(d, ek.text, e->text);
    put(d, ek.structure, e->structure ? e->structure : k.uncategorized);
    put(d, ek.metadata, md.ptr());
  }
  return out;
}

}  // namespace vorn_tessary::py_bind::codec
