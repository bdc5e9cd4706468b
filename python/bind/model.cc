// vorn_tessary.model: Element, ElementMetadata, the vocabularies and the
// component-type enumerations; the core SDK's records (vorn_core.schema's
// Chunk, Node and Edge, from their declarations) and
// vorn_core.utils.retry.RetryConfig.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"

#include <structmember.h>

#include "vorn_core/retry.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/model/chunker_type.h"
#include "vorn_tessary/model/converter_type.h"
#include "vorn_tessary/model/downloader_type.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/loader_type.h"
#include "vorn_tessary/model/parser_type.h"
#include "vorn_tessary/model/validation.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"

namespace vorn_tessary::py_bind {
namespace {

using model::Element;
using model::ElementMetadata;
using MetadataPtr = std::shared_ptr<ElementMetadata>;

template <class E>
py::list enum_rows() {
  py::list rows;
  for (const auto& m : members<E>()) {
    rows.append(py::make_tuple(std::string(m.name), std::string(m.text)));
  }
  return rows;
}

// The Python objects of the two records. A metadata record made from Python
// holds its values in a dict (required keys first, the values it was given
// shared; it never changes a list or dict value in place and hands out
// copies of them) until native code needs the record: then it becomes the
// native record, shared from there on. Records made by native code stay
// native.
struct MetadataObject {
  PyObject_HEAD
  PyObject* values;   // the values, or nullptr once native
  MetadataPtr native;  // the native record, or null while values holds them
  PyObject* weakrefs;
};

struct ElementObject {
  PyObject_HEAD
  PyObject* text;       // str
  PyObject* structure;  // str
  PyObject* metadata;   // a MetadataObject, or nullptr
  PyObject* weakrefs;
};

PyTypeObject* metadata_type = nullptr;
PyTypeObject* element_type = nullptr;

// Interned once: the keys every element dictionary is read and built with.
struct Names {
  PyObject* text;
  PyObject* structure;
  PyObject* metadata;
  PyObject* required[3];
  PyObject* uncategorized;
};

const Names& names() {
  static const Names n = [] {
    auto intern = [](std::string_view text) {
      PyObject* k = PyUnicode_InternFromString(std::string(text).c_str());
      if (!k) throw py::error_already_set();
      return k;
    };
    return Names{intern("text"), intern("structure"), intern("metadata"),
                 {intern("source"), intern("source_type"), intern("loaded_datetime")},
                 intern(model::UNCATEGORIZED_TEXT)};
  }();
  return n;
}

bool is_required_name(PyObject* key) {
  for (PyObject* name : names().required) {
    if (key == name) return true;
  }
  for (PyObject* name : names().required) {
    if (PyUnicode_Compare(key, name) == 0) return true;
  }
  return false;
}

// True when a record may hold `v` as it is given: a scalar, list or dict.
// Their items are read when the record is dumped or converted (a set inside
// a list raises TypeError then).
bool is_plain(PyObject* v) {
  PyTypeObject* type = Py_TYPE(v);
  return is_scalar(v) || type == &PyList_Type || type == &PyDict_Type;
}

// UTF-8 of a str; lone surrogates keep their three-byte form.
std::string text_of(PyObject* str) {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  if (s) return std::string(s, static_cast<size_t>(n));
  PyErr_Clear();
  py::object bytes = py::reinterpret_steal<py::object>(
      PyUnicode_AsEncodedString(str, "utf-8", "surrogatepass"));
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

MetadataObject* as_metadata(PyObject* o) { return reinterpret_cast<MetadataObject*>(o); }
ElementObject* as_element(PyObject* o) { return reinterpret_cast<ElementObject*>(o); }

// --- metadata records -------------------------------------------------------

MetadataObject* alloc_metadata(PyTypeObject* type) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) throw py::error_already_set();
  MetadataObject* m = as_metadata(o);
  new (&m->native) MetadataPtr();
  return m;
}

// Takes over `values`.
py::object python_metadata(PyObject* values) {
  MetadataObject* m;
  try {
    m = alloc_metadata(metadata_type);
  } catch (...) {
    Py_DECREF(values);
    throw;
  }
  m->values = values;
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(m));
}

// The values of a new record from a metadata dictionary: the three required
// keys first, then the others in their order. The values are shared, as a
// record holds what it is given; one of another type (a tuple, a str
// subclass, a record) is held as plain_value makes it, and one that cannot
// be (a set) raises TypeError here, when the element is made.
// nullptr (no error set) where the native route decides: required
// keys missing or not exact str, another key not an exact str, a dict
// subclass. It raises the record's validation error or makes the record.
PyObject* record_values(PyObject* md) {
  if (!PyDict_CheckExact(md)) return nullptr;
  const Names& n = names();
  PyObject* required[3];
  for (int i = 0; i < 3; ++i) {
    required[i] = PyDict_GetItemWithError(md, n.required[i]);
    if (!required[i]) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return nullptr;
    }
    if (!PyUnicode_CheckExact(required[i])) return nullptr;
  }
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  bool in_order = true;
  for (int i = 0; i < 3 && in_order; ++i) {
    in_order = PyDict_Next(md, &pos, &key, &value) &&
               (key == n.required[i] ||
                (PyUnicode_CheckExact(key) && PyUnicode_Compare(key, n.required[i]) == 0));
  }
  py::object out;
  if (in_order) {
    // A copy, then only the values that are not shared replaced: keys keep
    // their places.
    out = py::reinterpret_steal<py::object>(PyDict_Copy(md));
    if (!out) throw py::error_already_set();
    pos = 0;
    while (PyDict_Next(out.ptr(), &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return nullptr;
      if (is_plain(value)) continue;
      py::object copy = plain_value(value, 1);
      if (PyDict_SetItem(out.ptr(), key, copy.ptr()) < 0) throw py::error_already_set();
    }
    return out.release().ptr();
  }
  out = py::reinterpret_steal<py::object>(_PyDict_NewPresized(PyDict_GET_SIZE(md)));
  if (!out) throw py::error_already_set();
  for (int i = 0; i < 3; ++i) {
    if (PyDict_SetItem(out.ptr(), n.required[i], required[i]) < 0) throw py::error_already_set();
  }
  pos = 0;
  while (PyDict_Next(md, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return nullptr;
    if (is_required_name(key)) continue;
    // Held: a caller's code run by a conversion could drop them from `md`.
    py::object hold_key = py::reinterpret_borrow<py::object>(key);
    py::object copy = is_plain(value) ? py::reinterpret_borrow<py::object>(value)
                                         : plain_value(py::reinterpret_borrow<py::object>(value), 1);
    if (PyDict_SetItem(out.ptr(), key, copy.ptr()) < 0) throw py::error_already_set();
  }
  return out.release().ptr();
}

// A new record validated from a metadata dictionary (not kept).
py::object metadata_from_dict(PyObject* md) {
  if (PyObject* values = record_values(md)) return python_metadata(values);
  if (PyErr_Occurred()) throw py::error_already_set();
  return py_metadata(std::make_shared<ElementMetadata>(ElementMetadata::from_json(to_json(md))));
}

// A record whose values may no longer validate (setting is not validated):
// the required fields first, whatever they hold.
MetadataPtr native_record(Json&& values) {
  bool texts = true;
  for (const char* key : {"source", "source_type", "loaded_datetime"}) {
    auto it = values.find(key);
    texts = texts && it != values.end() && it->is_string();
  }
  if (texts) return std::make_shared<ElementMetadata>(ElementMetadata::from_json(std::move(values)));
  auto md = std::make_shared<ElementMetadata>("", "", "");
  for (auto& [key, value] : values.get_ref<Json::object_t&>()) md->set(key, std::move(value));
  return md;
}

// A new dict of the record's values, its lists and dicts copied.
PyObject* dump_values(PyObject* values) {
  py::object out = py::reinterpret_steal<py::object>(PyDict_Copy(values));
  if (!out) throw py::error_already_set();
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(out.ptr(), &pos, &key, &value)) {
    if (is_scalar(value)) continue;
    py::object copy = plain_value(value, 1);
    if (PyDict_SetItem(out.ptr(), key, copy.ptr()) < 0) throw py::error_already_set();
  }
  return out.release().ptr();
}

// model_dump of a record (a new reference).
PyObject* dump_record_metadata(PyObject* record, PyValueBuilder& builder) {
  if (!record) return PyDict_New();
  MetadataObject* m = as_metadata(record);
  if (m->values) return dump_values(m->values);
  if (!m->native) return PyDict_New();
  PyObject* out = builder.build_raw(m->native->dump());
  if (!out) throw py::error_already_set();
  return out;
}

// A new record with its own lists and dicts.
py::object copy_metadata(PyObject* record) {
  MetadataObject* m = as_metadata(record);
  if (m->values) return python_metadata(dump_values(m->values));
  return py_metadata(std::make_shared<ElementMetadata>(m->native ? *m->native : ElementMetadata("", "", "")));
}

// The record an element takes: a record itself (shared), or a new one from
// a dictionary.
py::object metadata_from(py::handle value) {
  if (is_metadata(value)) return py::reinterpret_borrow<py::object>(value);
  if (!PyDict_Check(value.ptr())) {
    model::throw_validation_error(
        "Element", {{"metadata", model::FieldError::kNotText, to_json(py::str(value))}});
  }
  return metadata_from_dict(value.ptr());
}

std::string metadata_repr(const ElementMetadata& md) {
  std::string out = "ElementMetadata(";
  for (size_t f = 0; f < ElementMetadata::kFields; ++f) {
    if (f > 0) out += ", ";
    out += ElementMetadata::field_key(f).str() + "=" + repr(md.field(f).get());
  }
  for (const ElementMetadata::Entry& e : md.extras()) {
    out += ", " + e.key.str() + "=" + repr(e.value);
  }
  return out + ")";
}

std::string metadata_repr(PyObject* record) {
  MetadataObject* m = as_metadata(record);
  if (!m->values) return metadata_repr(m->native ? *m->native : ElementMetadata("", "", ""));
  std::string out = "ElementMetadata(";
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  bool first = true;
  while (PyDict_Next(m->values, &pos, &key, &value)) {
    py::object shown = py::reinterpret_steal<py::object>(PyObject_Repr(value));
    if (!shown) throw py::error_already_set();
    if (!first) out += ", ";
    first = false;
    out += text_of(key) + "=" + text_of(shown.ptr());
  }
  return out + ")";
}

void metadata_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  MetadataObject* m = as_metadata(self);
  if (m->weakrefs) PyObject_ClearWeakRefs(self);
  Py_CLEAR(m->values);
  m->native.~MetadataPtr();
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* metadata_new(PyTypeObject* type, PyObject*, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] {
    MetadataObject* m = alloc_metadata(type);
    m->values = PyDict_New();
    if (!m->values) {
      Py_DECREF(m);
      throw py::error_already_set();
    }
    return reinterpret_cast<PyObject*>(m);
  });
}

int metadata_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  return run_guarded(-1, [&] {
    if (PyTuple_GET_SIZE(args) != 0) throw TypeError("ElementMetadata() takes keyword arguments only");
    py::object kw = kwargs ? py::reinterpret_borrow<py::object>(kwargs) : py::reinterpret_steal<py::object>(PyDict_New());
    py::object made = metadata_from_dict(kw.ptr());
    MetadataObject* m = as_metadata(self);
    MetadataObject* from = as_metadata(made.ptr());
    Py_XSETREF(m->values, Py_XNewRef(from->values));
    m->native = from->native;
    return 0;
  });
}

PyObject* metadata_lookup(PyObject* self, PyObject* name) {
  MetadataObject* m = as_metadata(self);
  if (m->values) {
    PyObject* v = PyDict_GetItemWithError(m->values, name);
    if (!v) {
      if (!PyErr_Occurred()) {
        PyErr_Format(PyExc_AttributeError, "'ElementMetadata' object has no attribute %R", name);
      }
      return nullptr;
    }
    if (is_scalar(v)) return Py_NewRef(v);
    return plain_value(v, 1).release().ptr();
  }
  const std::string key = text_of(name);
  if (!m->native) throw AttributeError("'ElementMetadata' object has no attribute " + repr_str(key));
  return from_json(m->native->get(key)).release().ptr();
}

// Attributes of the type (methods) first, then the record's keys.
PyObject* metadata_getattro(PyObject* self, PyObject* name) {
  return run_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (Py_TYPE(self) == metadata_type && PyUnicode_CheckExact(name) &&
        !_PyType_Lookup(Py_TYPE(self), name)) {
      return metadata_lookup(self, name);
    }
    PyObject* found = PyObject_GenericGetAttr(self, name);
    if (found || !PyErr_ExceptionMatches(PyExc_AttributeError) || !PyUnicode_Check(name)) return found;
    PyErr_Clear();
    return metadata_lookup(self, name);
  });
}

// Setting is not validated; a new key goes last. Deleting removes an extra
// key; the required fields and absent keys raise AttributeError.
int metadata_setattro(PyObject* self, PyObject* name, PyObject* value) {
  return run_guarded(-1, [&] {
    if (!PyUnicode_Check(name)) throw TypeError("attribute name must be string");
    MetadataObject* m = as_metadata(self);
    py::object key = py::reinterpret_steal<py::object>(exact_str(name));
    if (!value) {
      const bool present = m->values ? PyDict_Contains(m->values, key.ptr()) == 1
                                     : m->native && m->native->contains(text_of(key.ptr()));
      if (!present || is_required_name(key.ptr())) throw AttributeError(text_of(key.ptr()));
      if (m->values) {
        if (PyDict_DelItem(m->values, key.ptr()) < 0) throw py::error_already_set();
      } else {
        m->native->erase(text_of(key.ptr()));
      }
      return 0;
    }
    if (m->values) {
      py::object v = plain_value(value, 0);
      if (PyDict_SetItem(m->values, key.ptr(), v.ptr()) < 0) throw py::error_already_set();
    } else {
      if (!m->native) m->native = std::make_shared<ElementMetadata>("", "", "");
      m->native->set(text_of(key.ptr()), to_json(value));
    }
    return 0;
  });
}

PyObject* metadata_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  return run_guarded<PyObject*>(nullptr, [&] {
    const bool equal = is_metadata(other) && record_json(self) == record_json(other);
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
  });
}

PyObject* metadata_repr_slot(PyObject* self) {
  return run_guarded<PyObject*>(nullptr, [&] { return py_text(metadata_repr(self)); });
}

PyObject* metadata_model_dump(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] {
    PyValueBuilder builder;
    return dump_record_metadata(self, builder);
  });
}

PyObject* metadata_copy(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] { return copy_metadata(self).release().ptr(); });
}

PyObject* metadata_model_copy(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"deep", nullptr};
  PyObject* deep = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:model_copy", const_cast<char**>(kwlist), &deep)) {
    return nullptr;
  }
  return metadata_copy(self, nullptr);
}

PyObject* metadata_dir(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] {
    MetadataObject* m = as_metadata(self);
    if (m->values) return PyDict_Keys(m->values);
    py::list keys;
    if (m->native) {
      for (size_t f = 0; f < ElementMetadata::kFields; ++f) {
        keys.append(py::reinterpret_steal<py::object>(py_text(ElementMetadata::field_key(f).str())));
      }
      for (const ElementMetadata::Entry& e : m->native->extras()) {
        keys.append(py::reinterpret_steal<py::object>(py_text(e.key.str())));
      }
    }
    return keys.release().ptr();
  });
}

PyMethodDef metadata_methods[] = {
    {"model_dump", metadata_model_dump, METH_NOARGS,
     "A new dictionary: the three fields first, then the extra keys in insertion order."},
    {"model_copy", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(metadata_model_copy)),
     METH_VARARGS | METH_KEYWORDS, "A new record with the same keys and values."},
    {"__copy__", metadata_copy, METH_NOARGS, nullptr},
    {"__deepcopy__", metadata_copy, METH_O, nullptr},
    {"__dir__", metadata_dir, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyMemberDef metadata_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(MetadataObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

// --- elements ---------------------------------------------------------------

// Takes over the three references (metadata may be nullptr).
PyObject* new_element(PyObject* text, PyObject* structure, PyObject* metadata) {
  PyObject* o = element_type->tp_alloc(element_type, 0);
  if (!o) {
    Py_DECREF(text);
    Py_DECREF(structure);
    Py_XDECREF(metadata);
    throw py::error_already_set();
  }
  ElementObject* e = as_element(o);
  e->text = text;
  e->structure = structure;
  e->metadata = metadata;
  return o;
}

// Element.from_dict, read straight from the dictionary. Fails as the native
// conversion does: KeyError for "text" or "metadata", the metadata's errors,
// then ValidationError for a text or structure that is not text.
PyObject* element_from_dict(PyObject* obj) {
  const Names& n = names();
  if (!PyDict_Check(obj)) return py_element(Element::from_dict(to_json(obj))).release().ptr();
  PyObject* text = PyDict_GetItemWithError(obj, n.text);
  if (!text) {
    if (PyErr_Occurred()) throw py::error_already_set();
    throw KeyError("text");
  }
  PyObject* structure = PyDict_GetItemWithError(obj, n.structure);
  if (!structure && PyErr_Occurred()) throw py::error_already_set();
  PyObject* metadata = PyDict_GetItemWithError(obj, n.metadata);
  if (!metadata) {
    if (PyErr_Occurred()) throw py::error_already_set();
    throw KeyError("metadata");
  }
  // Borrowed references: keep them while a caller's code (a metadata
  // value's conversion) could change the dictionary.
  py::object hold_text = py::reinterpret_borrow<py::object>(text);
  py::object hold_structure = py::reinterpret_borrow<py::object>(structure);
  py::object hold_metadata = py::reinterpret_borrow<py::object>(metadata);
  // A record given as the value converts as its dictionary: a new record.
  py::object record = is_metadata(metadata) ? copy_metadata(metadata) : metadata_from_dict(metadata);
  if (!PyUnicode_Check(text) || (structure && !PyUnicode_Check(structure))) {
    Element::from_fields(to_json(text),
                         structure ? to_json(structure) : Json(std::string(model::UNCATEGORIZED_TEXT)),
                         nullptr);
  }
  PyObject* t = exact_str(text);
  PyObject* s;
  try {
    s = structure ? exact_str(structure) : Py_NewRef(n.uncategorized);
  } catch (...) {
    Py_DECREF(t);
    throw;
  }
  return new_element(t, s, record.release().ptr());
}

py::list elements_from_list(py::handle elements) {
  PyObject* seq = elements.ptr();
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) {
    Element::from_list_dict(to_json(elements));  // raises as the native conversion does
  }
  GcPause pause;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  py::list out(n);
  for (Py_ssize_t i = 0; i < n && i < PySequence_Fast_GET_SIZE(seq); ++i) {
    PyObject* item = Py_NewRef(PySequence_Fast_GET_ITEM(seq, i));
    py::object hold = py::reinterpret_steal<py::object>(item);
    PyList_SET_ITEM(out.ptr(), i, element_from_dict(item));
  }
  return out;
}

ElementObject* checked_element(py::handle obj) {
  if (!is_element(obj)) {
    throw py::cast_error("Unable to cast Python instance of type " +
                         std::string(Py_TYPE(obj.ptr())->tp_name) + " to C++ type 'Element'");
  }
  return as_element(obj.ptr());
}

// Element dictionaries, each a new dict sharing the element's text and
// structure, with the record's dump.
py::list element_dicts(py::handle elements) {
  py::object seq = PyList_Check(elements.ptr()) || PyTuple_Check(elements.ptr())
                       ? py::reinterpret_borrow<py::object>(elements)
                       : py::object(py::reinterpret_steal<py::list>(PySequence_List(elements.ptr())));
  if (!seq) throw py::error_already_set();
  GcPause pause;
  PyValueBuilder builder;
  const Names& n = names();
  const Py_ssize_t size = PySequence_Fast_GET_SIZE(seq.ptr());
  py::list out(size);
  for (Py_ssize_t i = 0; i < size; ++i) {
    ElementObject* e = checked_element(PySequence_Fast_GET_ITEM(seq.ptr(), i));
    py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!d) throw py::error_already_set();
    py::object md = py::reinterpret_steal<py::object>(dump_record_metadata(e->metadata, builder));
    if (PyDict_SetItem(d.ptr(), n.text, e->text) < 0 ||
        PyDict_SetItem(d.ptr(), n.structure, e->structure) < 0 ||
        PyDict_SetItem(d.ptr(), n.metadata, md.ptr()) < 0) {
      throw py::error_already_set();
    }
    PyList_SET_ITEM(out.ptr(), i, d.release().ptr());
  }
  return out;
}

// A native copy for work that neither keeps nor changes the element: a
// record made from Python stays so.
Element element_snapshot(py::handle obj) {
  ElementObject* e = checked_element(obj);
  MetadataPtr md;
  if (e->metadata) {
    MetadataObject* m = as_metadata(e->metadata);
    md = m->values ? native_record(to_json(m->values)) : m->native;
  }
  return Element(text_of(e->text), text_of(e->structure), std::move(md));
}

void element_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  ElementObject* e = as_element(self);
  if (e->weakrefs) PyObject_ClearWeakRefs(self);
  Py_CLEAR(e->text);
  Py_CLEAR(e->structure);
  Py_CLEAR(e->metadata);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject* element_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return nullptr;
  ElementObject* e = as_element(o);
  e->text = PyUnicode_New(0, 0);
  e->structure = Py_NewRef(names().uncategorized);
  if (!e->text) {
    Py_DECREF(o);
    return nullptr;
  }
  return o;
}

// Element(*, text, structure="uncategorized", metadata)
int element_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"text", "structure", "metadata", nullptr};
  PyObject* text = nullptr;
  PyObject* structure = names().uncategorized;
  PyObject* metadata = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOO:Element", const_cast<char**>(kwlist), &text,
                                   &structure, &metadata)) {
    return -1;
  }
  for (auto [given, name] : {std::pair{text, "text"}, std::pair{metadata, "metadata"}}) {
    if (!given) {
      PyErr_Format(PyExc_TypeError, "Element() missing required keyword-only argument: '%s'", name);
      return -1;
    }
  }
  return run_guarded(-1, [&] {
    std::vector<model::FieldError> errors;
    for (auto [value, field] : {std::pair{text, "text"}, std::pair{structure, "structure"}}) {
      if (!PyUnicode_Check(value)) {
        errors.push_back({field, model::FieldError::kNotText, to_json(py::str(py::repr(value)))});
      }
    }
    if (!errors.empty()) model::throw_validation_error("Element", errors);
    py::object record = metadata_from(metadata);
    ElementObject* e = as_element(self);
    Py_XSETREF(e->text, exact_str(text));
    Py_XSETREF(e->structure, exact_str(structure));
    Py_XSETREF(e->metadata, record.release().ptr());
    return 0;
  });
}

PyObject* get_text(PyObject* self, void*) { return Py_NewRef(as_element(self)->text); }
PyObject* get_structure(PyObject* self, void*) { return Py_NewRef(as_element(self)->structure); }
PyObject* get_metadata(PyObject* self, void*) {
  PyObject* md = as_element(self)->metadata;
  return Py_NewRef(md ? md : Py_None);
}

// Replacements are not validated beyond being text.
int set_text_field(PyObject* self, PyObject* value, void* closure) {
  return run_guarded(-1, [&] {
    if (!value) throw AttributeError("can't delete attribute");
    PyObject* s;
    if (PyUnicode_Check(value)) {
      s = exact_str(value);
    } else if (PyBytes_Check(value)) {
      s = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), nullptr);
      if (!s) throw py::error_already_set();
    } else {
      throw TypeError(std::string("Element.") + static_cast<const char*>(closure) +
                      " must be str, not " + Py_TYPE(value)->tp_name);
    }
    ElementObject* e = as_element(self);
    Py_SETREF(std::string_view(static_cast<const char*>(closure)) == "text" ? e->text : e->structure, s);
    return 0;
  });
}

int set_metadata(PyObject* self, PyObject* value, void*) {
  return run_guarded(-1, [&] {
    if (!value) throw AttributeError("can't delete attribute");
    py::object record = metadata_from(value);
    Py_XSETREF(as_element(self)->metadata, record.release().ptr());
    return 0;
  });
}

PyGetSetDef element_getset[] = {
    {"text", get_text, set_text_field, "The element text.", const_cast<char*>("text")},
    {"structure", get_structure, set_text_field, "The element structure.", const_cast<char*>("structure")},
    {"metadata", get_metadata, set_metadata, "The element metadata record.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyObject* element_model_dump(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] {
    PyValueBuilder builder;
    ElementObject* e = as_element(self);
    const Names& n = names();
    py::dict d;
    py::object md = py::reinterpret_steal<py::object>(dump_record_metadata(e->metadata, builder));
    if (PyDict_SetItem(d.ptr(), n.text, e->text) < 0 || PyDict_SetItem(d.ptr(), n.structure, e->structure) < 0 ||
        PyDict_SetItem(d.ptr(), n.metadata, md.ptr()) < 0) {
      throw py::error_already_set();
    }
    return d.release().ptr();
  });
}

PyObject* element_to_chunk(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] { return py::cast(element_snapshot(self).to_chunk()).release().ptr(); });
}

PyObject* element_richcompare(PyObject* self, PyObject* other, int op) {
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  return run_guarded<PyObject*>(nullptr, [&] {
    bool equal = false;
    if (is_element(other)) {
      ElementObject* a = as_element(self);
      ElementObject* b = as_element(other);
      equal = PyUnicode_Compare(a->text, b->text) == 0 && PyUnicode_Compare(a->structure, b->structure) == 0 &&
              a->metadata && b->metadata && record_json(a->metadata) == record_json(b->metadata);
      if (PyErr_Occurred()) throw py::error_already_set();
    }
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
  });
}

PyObject* element_repr(PyObject* self) {
  return run_guarded<PyObject*>(nullptr, [&] {
    ElementObject* e = as_element(self);
    py::object text = py::reinterpret_steal<py::object>(PyObject_Repr(e->text));
    py::object structure = py::reinterpret_steal<py::object>(PyObject_Repr(e->structure));
    if (!text || !structure) throw py::error_already_set();
    return py_text("Element(text=" + text_of(text.ptr()) + ", structure=" + text_of(structure.ptr()) +
                   ", metadata=" + (e->metadata ? metadata_repr(e->metadata) : "None") + ")");
  });
}

PyMethodDef element_methods[] = {
    {"model_dump", element_model_dump, METH_NOARGS, "The element dictionary."},
    {"to_chunk", element_to_chunk, METH_NOARGS, "The chunk record of the element."},
    {nullptr, nullptr, 0, nullptr}};

PyMemberDef element_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(ElementObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

// Element and ElementMetadata are plain C types, not declared classes: every element of every call
// crosses through them, so they skip pybind11's dispatch and instance registry.
PyTypeObject* make_type(const char* name, const char* doc, int size, std::vector<PyType_Slot> slots) {
  slots.push_back({Py_tp_doc, const_cast<char*>(doc)});
  slots.push_back({Py_tp_hash, reinterpret_cast<void*>(PyObject_HashNotImplemented)});
  slots.push_back({0, nullptr});
  static std::vector<std::vector<PyType_Slot>> keep;  // the specs' slots live on
  keep.push_back(std::move(slots));
  auto* type_def = new PyType_Spec{name, size, 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
                               keep.back().data()};
  PyObject* type = PyType_FromSpec(type_def);
  if (!type) throw py::error_already_set();
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

bool is_element(py::handle obj) { return element_type && PyObject_TypeCheck(obj.ptr(), element_type); }
bool is_metadata(py::handle obj) { return metadata_type && PyObject_TypeCheck(obj.ptr(), metadata_type); }

model::Element native_element(py::handle obj) {
  require_gil("native_element");
  if (!is_element(obj)) {
    throw TypeError(std::string("expected an Element, not ") + Py_TYPE(obj.ptr())->tp_name);
  }
  ElementObject* e = as_element(obj.ptr());
  return Element(text_of(e->text), text_of(e->structure),
                 e->metadata ? native_metadata(e->metadata) : nullptr);
}

MetadataPtr native_metadata(py::handle obj) {
  require_gil("native_metadata");
  MetadataObject* m = as_metadata(obj.ptr());
  if (!m->native) {
    m->native = native_record(m->values ? to_json(m->values) : Json::object());
    Py_CLEAR(m->values);
  }
  return m->native;
}

py::object py_metadata(MetadataPtr metadata) {
  require_gil("py_metadata");
  if (!metadata) return py::none();
  MetadataObject* m = alloc_metadata(metadata_type);
  m->native = std::move(metadata);
  return py::reinterpret_steal<py::object>(reinterpret_cast<PyObject*>(m));
}

py::object py_element(model::Element element) {
  require_gil("py_element");
  PyObject* text = py_text(element.text);
  PyObject* structure;
  PyObject* metadata = nullptr;
  try {
    structure = py_text(element.structure);
  } catch (...) {
    Py_DECREF(text);
    throw;
  }
  try {
    if (element.metadata) metadata = py_metadata(std::move(element.metadata)).release().ptr();
  } catch (...) {
    Py_DECREF(text);
    Py_DECREF(structure);
    throw;
  }
  return py::reinterpret_steal<py::object>(new_element(text, structure, metadata));
}

void assign_element(py::handle obj, model::Element element) {
  require_gil("assign_element");
  ElementObject* e = checked_element(obj);
  Py_SETREF(e->text, py_text(element.text));
  Py_SETREF(e->structure, py_text(element.structure));
  MetadataObject* current = e->metadata ? as_metadata(e->metadata) : nullptr;
  if (!current || current->native != element.metadata) {
    Py_XSETREF(e->metadata, element.metadata ? py_metadata(std::move(element.metadata)).release().ptr() : nullptr);
  }
}

Json record_json(py::handle metadata) {
  require_gil("record_json");
  MetadataObject* m = as_metadata(metadata.ptr());
  if (m->values) return to_json(m->values);
  return m->native ? m->native->dump() : Json::object();
}

Json element_record_json(py::handle element) {
  require_gil("element_record_json");
  ElementObject* e = as_element(element.ptr());
  Json d = Json::object();
  d["text"] = text_of(e->text);
  d["structure"] = text_of(e->structure);
  d["metadata"] = e->metadata ? record_json(e->metadata) : Json::object();
  return d;
}

namespace schema_family {
using vorn_core::Chunk;
using vorn_core::Edge;
using vorn_core::Node;
#include "python/bind/declaration_family.inc"
// A chunk may keep its metadata as the stored text; the property is its tree.
template <>
struct field_access<Chunk, "metadata"> {
  static Json get(const Chunk& c) { return c.metadata_tree(); }
  static void set(Chunk& c, Json value) { c.mutable_metadata() = std::move(value); }
  static void init(Chunk& c, const py::object& value) {
    Json metadata = value.cast<Json>();
    if (!metadata.is_object()) throw TypeError("Chunk metadata must be a dict");
    c.metadata = std::move(metadata);
  }
};
}  // namespace schema_family

void bind_model(py::module_& m) {
  schema_family::bind_family<"schema">(m);

  // A retry policy from keyword arguments, checked as the invokers check the
  // "retry_config" mapping (an entry it does not accept is a ValueError).
  // Bound by hand: the table names a class once, and its RetryConfig is the
  // downloaders' (vorn_tessary.downloader.retryable_downloader).
  auto retry = py::class_<vorn_core::RetryConfig>(m, "RetryConfig")
      .def(py::init([](const py::kwargs& kwargs) {
        return vorn_core::RetryConfig::from_json(to_json(kwargs));
      }))
      .def_readonly("max_retries", &vorn_core::RetryConfig::max_retries)
      .def_readonly("timeout", &vorn_core::RetryConfig::timeout)
      .def_readonly("initial_delay", &vorn_core::RetryConfig::initial_delay)
      .def_readonly("max_delay", &vorn_core::RetryConfig::max_delay)
      .def("model_dump", &vorn_core::RetryConfig::to_json,
           "The fields as a dict, the form the invokers' \"retry_config\" takes.")
      .def("__eq__", [](const vorn_core::RetryConfig& a, const py::object& b) -> py::object {
        if (!py::isinstance<vorn_core::RetryConfig>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
        return py::bool_(a == b.cast<const vorn_core::RetryConfig&>());
      })
      .def("__repr__", [](const vorn_core::RetryConfig& r) {
        return "RetryConfig(max_retries=" + std::to_string(r.max_retries) +
               ", timeout=" + repr(Json(r.timeout)) + ", initial_delay=" + repr(Json(r.initial_delay)) +
               ", max_delay=" + repr(Json(r.max_delay)) + ")";
      });
  publish(retry, "vorn_core.utils.retry");

  metadata_type = make_type(
      "vorn_tessary._native.model.ElementMetadata",
      "The metadata record of an element: source, source_type, loaded_datetime and any further keys.",
      sizeof(MetadataObject),
      {{Py_tp_new, reinterpret_cast<void*>(metadata_new)},
       {Py_tp_init, reinterpret_cast<void*>(metadata_init)},
       {Py_tp_dealloc, reinterpret_cast<void*>(metadata_dealloc)},
       {Py_tp_getattro, reinterpret_cast<void*>(metadata_getattro)},
       {Py_tp_setattro, reinterpret_cast<void*>(metadata_setattro)},
       {Py_tp_richcompare, reinterpret_cast<void*>(metadata_richcompare)},
       {Py_tp_repr, reinterpret_cast<void*>(metadata_repr_slot)},
       {Py_tp_methods, metadata_methods},
       {Py_tp_members, metadata_members}});
  m.attr("ElementMetadata") = py::handle(reinterpret_cast<PyObject*>(metadata_type));
  publish(m.attr("ElementMetadata"), "vorn_tessary.model.element_metadata");

  element_type = make_type(
      "vorn_tessary._native.model.Element", "One piece of a document: text, structure label and metadata.",
      sizeof(ElementObject),
      {{Py_tp_new, reinterpret_cast<void*>(element_new)},
       {Py_tp_init, reinterpret_cast<void*>(element_init)},
       {Py_tp_dealloc, reinterpret_cast<void*>(element_dealloc)},
       {Py_tp_richcompare, reinterpret_cast<void*>(element_richcompare)},
       {Py_tp_repr, reinterpret_cast<void*>(element_repr)},
       {Py_tp_getset, element_getset},
       {Py_tp_methods, element_methods},
       {Py_tp_members, element_members}});
  py::object element = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(element_type));
  m.attr("Element") = element;
  publish(element, "vorn_tessary.model.element");
  auto static_method = [&](const char* name, py::cpp_function fn) {
    element.attr(name) = py::staticmethod(fn);
  };
  static_method("to_list_dict", py::cpp_function(&element_dicts, py::name("to_list_dict"), py::arg("elements"),
                                                   "The element dictionaries of a list of Elements, in order."));
  static_method("from_dict", py::cpp_function([](py::handle e) {
    return py::reinterpret_steal<py::object>(element_from_dict(e.ptr()));
  }, py::name("from_dict"), py::arg("element"), "The Element of one element dictionary."));
  static_method("from_list_dict", py::cpp_function(&elements_from_list, py::name("from_list_dict"), py::arg("elements"),
                                                     "The Elements of a list of element dictionaries, in order."));
  static_method("from_chunk", py::cpp_function(&Element::from_chunk, py::name("from_chunk"), py::arg("chunk"),
                                                 "The Element of a core SDK Chunk."));
  static_method("to_list_chunk", py::cpp_function([](py::handle elements) {
    std::vector<Element> natives;
    for (py::handle item : elements) natives.push_back(element_snapshot(item));
    return Element::to_list_chunk(natives);
  }, py::name("to_list_chunk"), py::arg("elements"), "The core SDK Chunks of a list of Elements, in order."));
  static_method("from_list_chunk", py::cpp_function([](const std::vector<vorn_core::Chunk>& chunks) {
    return Element::from_list_chunk(chunks);
  }, py::name("from_list_chunk"), py::arg("chunks"), "The Elements of a list of core SDK Chunks, in order."));

  // Vocabularies.
  py::dict structures;
  structures["PAGE"] = std::string(model::PAGE);
  structures["HEADER"] = std::string(model::HEADER);
  structures["TITLE"] = std::string(model::TITLE);
  py::list heading;
  for (auto h : model::HEADING) heading.append(std::string(h));
  structures["HEADING"] = py::tuple(heading);
  structures["MAX_HEADING_LEVEL"] = model::MAX_HEADING_LEVEL;
  structures["PARAGRAPH"] = std::string(model::PARAGRAPH);
  structures["FOOTER"] = std::string(model::FOOTER);
  structures["FOOTNOTE"] = std::string(model::FOOTNOTE);
  structures["TABLE"] = std::string(model::TABLE);
  structures["IMAGE"] = std::string(model::IMAGE);
  structures["AUDIO"] = std::string(model::AUDIO);
  structures["VIDEO"] = std::string(model::VIDEO);
  structures["UNCATEGORIZED_TEXT"] = std::string(model::UNCATEGORIZED_TEXT);
  structures["STRUCTURE_METADATA_KEY"] = std::string(model::STRUCTURE_METADATA_KEY);
  m.attr("STRUCTURES") = structures;

  py::dict source_types;
  for (auto t : model::source_type::kAll) {
    std::string name(t);
    for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    source_types[py::str(name)] = std::string(t);
  }
  m.attr("SOURCE_TYPES") = source_types;

  py::dict enums;
  enums["ChunkerType"] = py::make_tuple(std::string(model::CHUNKER_TYPE_KEY), enum_rows<model::ChunkerType>());
  enums["ConverterType"] = py::make_tuple(std::string(model::CONVERTER_TYPE_KEY), enum_rows<model::ConverterType>());
  enums["DownloaderType"] = py::make_tuple(std::string(model::DOWNLOADER_TYPE_KEY), enum_rows<model::DownloaderType>());
  enums["LoaderType"] = py::make_tuple(std::string(model::LOADER_TYPE_KEY), enum_rows<model::LoaderType>());
  enums["ParserType"] = py::make_tuple(std::string(model::PARSER_TYPE_KEY), enum_rows<model::ParserType>());
  m.attr("ENUMS") = enums;
}

}  // namespace vorn_tessary::py_bind
