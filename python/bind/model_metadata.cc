// vorn_tessary.model.ElementMetadata: the metadata record of an element.
#include <structmember.h>

#include "python/bind/model_objects.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/validation.h"

namespace vorn_tessary::py_bind {
namespace model_objects {

namespace {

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
    in_order =
        PyDict_Next(md, &pos, &key, &value) &&
        (key == n.required[i] || (PyUnicode_CheckExact(key) && PyUnicode_Compare(key, n.required[i]) == 0));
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

}  // namespace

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

namespace {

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

}  // namespace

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
    model::throw_validation_error("Element",
                                  {{"metadata", model::FieldError::kNotText, to_json(py::str(value))}});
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

namespace {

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
    py::object kw =
        kwargs ? py::reinterpret_borrow<py::object>(kwargs) : py::reinterpret_steal<py::object>(PyDict_New());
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

}  // namespace

void bind_metadata_type(py::module_& m) {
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
}

}  // namespace model_objects

using model_objects::alloc_metadata;
using model_objects::as_metadata;
using model_objects::metadata_type;
using model_objects::MetadataObject;
using model_objects::MetadataPtr;
using model_objects::native_record;

bool is_metadata(py::handle obj) { return metadata_type && PyObject_TypeCheck(obj.ptr(), metadata_type); }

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

Json record_json(py::handle metadata) {
  require_gil("record_json");
  MetadataObject* m = as_metadata(metadata.ptr());
  if (m->values) return to_json(m->values);
  return m->native ? m->native->dump() : Json::object();
}

}  // namespace vorn_tessary::py_bind
