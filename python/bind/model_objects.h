// The Python objects of vorn_tessary.model's two records, Element
// (model_element.cc) and ElementMetadata (model_metadata.cc): their layouts,
// their types and what the two files share.
//   MetadataObject* m = as_metadata(record);  // with the GIL held
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "python/bind/binding.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind::model_objects {

using model::Element;
using model::ElementMetadata;
using MetadataPtr = std::shared_ptr<ElementMetadata>;

// The Python objects of the two records. A metadata record made from Python
// holds its values in a dict (required keys first, the values it was given
// shared; it never changes a list or dict value in place and hands out
// copies of them) until native code needs the record: then it becomes the
// native record, shared from there on. Records made by native code stay
// native.
struct MetadataObject {
  PyObject_HEAD PyObject* values;  // the values, or nullptr once native
  MetadataPtr native;              // the native record, or null while values holds them
  PyObject* weakrefs;
};

struct ElementObject {
  PyObject_HEAD PyObject* text;  // str
  PyObject* structure;           // str
  PyObject* metadata;            // a MetadataObject, or nullptr
  PyObject* weakrefs;
};

inline PyTypeObject* metadata_type = nullptr;
inline PyTypeObject* element_type = nullptr;

// Interned once: the keys every element dictionary is read and built with.
struct Names {
  PyObject* text;
  PyObject* structure;
  PyObject* metadata;
  PyObject* required[3];
  PyObject* uncategorized;
};

const Names& names();

// UTF-8 of a str; lone surrogates keep their three-byte form.
std::string text_of(PyObject* str);

PyObject* py_text(std::string_view s);

// An exact str for a str or str subclass.
PyObject* exact_str(PyObject* s);

inline MetadataObject* as_metadata(PyObject* o) { return reinterpret_cast<MetadataObject*>(o); }
inline ElementObject* as_element(PyObject* o) { return reinterpret_cast<ElementObject*>(o); }

// A new record with its own lists and dicts.
py::object copy_metadata(PyObject* record);

// A new record validated from a metadata dictionary (not kept).
py::object metadata_from_dict(PyObject* md);

// The record an element takes: a record itself (shared), or a new one from
// a dictionary.
py::object metadata_from(py::handle value);

// model_dump of a record (a new reference).
PyObject* dump_record_metadata(PyObject* record, PyValueBuilder& builder);

// A record whose values may no longer validate (setting is not validated):
// the required fields first, whatever they hold.
MetadataPtr native_record(Json&& values);

std::string metadata_repr(PyObject* record);

// Element and ElementMetadata are plain C types, not declared classes: every element of every call
// crosses through them, so they skip pybind11's dispatch and instance registry.
PyTypeObject* make_type(const char* name, const char* doc, int size, std::vector<PyType_Slot> slots);

// The classes of vorn_tessary._native.model, bound by bind_model in this
// order.
void bind_schema_records(py::module_& m);  // model_schema.cc
void bind_retry_config(py::module_& m);    // model_retry_config.cc
void bind_metadata_type(py::module_& m);   // model_metadata.cc
void bind_element_type(py::module_& m);    // model_element.cc

}  // namespace vorn_tessary::py_bind::model_objects
