// vorn_tessary.model.Element: one piece of a document.
#include <structmember.h>

#include "python/bind/model_objects.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/validation.h"

namespace vorn_tessary::py_bind {
namespace model_objects {
namespace {

// --- elements ---------------------------------------------------------------

// Takes over the three references (metadata may be nullptr).
PyObject* new_element(PyObject* text, PyObject* structure, PyObject* metadata) {
  // Allocates directly, without element_new or element_init, so nothing is validated here: callers
  // must pass a str for text and for structure. The memory comes zeroed, which leaves the weak
  // reference list empty. The references are consumed on failure too, so a caller must not release
  // them after a throw.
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
  // Anything that is not a dict takes the slower native route through JSON, which also decides the
  // error to raise.
  if (!PyDict_Check(obj)) return py_element(Element::from_dict(to_json(obj))).release().ptr();
  // The lookup returns a borrowed reference and gives null both for a missing key and for a failed
  // lookup, such as a key comparison that raises. PyErr_Occurred tells the two apart.
  PyObject* text = PyDict_GetItemWithError(obj, n.text);
  if (!text) {
    if (PyErr_Occurred()) throw py::error_already_set();
    throw KeyError("text");
  }
  // A missing structure is no error: it stays null and becomes "uncategorized" further down.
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
  // structure may be null here; py::object accepts a null pointer and then holds nothing.
  py::object hold_structure = py::reinterpret_borrow<py::object>(structure);
  py::object hold_metadata = py::reinterpret_borrow<py::object>(metadata);
  // A record given as the value converts as its dictionary: a new record.
  py::object record = is_metadata(metadata) ? copy_metadata(metadata) : metadata_from_dict(metadata);
  // Checked only after the metadata has been converted, so that metadata errors come first.
  // from_fields is called for the validation error it raises and its result is dropped.
  if (!PyUnicode_Check(text) || (structure && !PyUnicode_Check(structure))) {
    Element::from_fields(to_json(text),
                         structure ? to_json(structure) : Json(std::string(model::UNCATEGORIZED_TEXT)),
                         nullptr);
  }
  // t is a bare owned reference until new_element takes it over, so a failure while preparing the
  // structure has to release it by hand.
  PyObject* t = exact_str(text);
  PyObject* s;
  try {
    s = structure ? exact_str(structure) : Py_NewRef(n.uncategorized);
  } catch (...) {
    Py_DECREF(t);
    throw;
  }
  // release() gives up the record's reference, because new_element owns all three from here on,
  // even when it throws.
  return new_element(t, s, record.release().ptr());
}

py::list elements_from_list(py::handle elements) {
  PyObject* seq = elements.ptr();
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) {
    Element::from_list_dict(to_json(elements));  // raises as the native conversion does
  }
  GcPause pause;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  // The list starts with empty slots, which PyList_SET_ITEM fills without releasing an old value.
  // If a conversion throws, the partly filled list is freed with its remaining slots still empty,
  // which CPython allows.
  py::list out(n);
  for (Py_ssize_t i = 0; i < n && i < PySequence_Fast_GET_SIZE(seq); ++i) {
    // An own reference to the item is held during its conversion, since caller code run by the
    // metadata could remove it from the source list.
    PyObject* item = Py_NewRef(PySequence_Fast_GET_ITEM(seq, i));
    py::object hold = py::reinterpret_steal<py::object>(item);
    PyList_SET_ITEM(out.ptr(), i, element_from_dict(item));
  }
  return out;
}

// Throws pybind11's cast_error, whereas native_element below throws TypeError for the same
// mistake. Subclasses of Element pass.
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
  // Lists and tuples are used as they are; any other iterable, a generator for instance, is first
  // drained into a new list. The fast item macros below work only on a list or tuple.
  py::object seq = PyList_Check(elements.ptr()) || PyTuple_Check(elements.ptr())
                       ? py::reinterpret_borrow<py::object>(elements)
                       : py::object(py::reinterpret_steal<py::list>(PySequence_List(elements.ptr())));
  // PySequence_List gives null with a Python error set when the argument cannot be iterated.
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
    // PyDict_SetItem takes its own reference, so md can drop its one at the end of the round. The
    // same holds for text and structure, which the dict shares with the element.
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
  // Metadata held as Python values is converted into a separate native record, while metadata that
  // already has a native record shares the pointer. That sharing is why callers must not change
  // the result.
  ElementObject* e = checked_element(obj);
  MetadataPtr md;
  if (e->metadata) {
    MetadataObject* m = as_metadata(e->metadata);
    md = m->values ? native_record(to_json(m->values)) : m->native;
  }
  return Element(text_of(e->text), text_of(e->structure), std::move(md));
}

// Weak references are cleared first, while the object is still whole. The fields may be null, as
// metadata is after element_new, and Py_CLEAR accepts that. The type is saved up front because it
// is released after self is freed: each instance of a heap type owns a reference to its type.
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

// Gives the object valid text and structure before __init__ runs, because get_text and
// get_structure do not test for null. Element.__new__(Element) therefore reads as empty text,
// "uncategorized" and, with metadata still null, None.
PyObject* element_new(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return nullptr;
  ElementObject* e = as_element(o);
  e->text = PyUnicode_New(0, 0);
  e->structure = Py_NewRef(names().uncategorized);
  if (!e->text) {
    // This runs element_dealloc, which releases the structure and copes with the null text.
    Py_DECREF(o);
    return nullptr;
  }
  return o;
}

// Element(*, text, structure="uncategorized", metadata)
int element_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The format makes all three arguments keyword-only and optional to the parser, so the required
  // ones are checked by hand afterwards.
  static const char* kwlist[] = {"text", "structure", "metadata", nullptr};
  PyObject* text = nullptr;
  PyObject* structure = names().uncategorized;
  PyObject* metadata = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOO:Element", const_cast<char**>(kwlist), &text,
                                   &structure, &metadata)) {
    return -1;
  }
  // Null means not given. An explicit None is not null, so it passes here and is judged by the
  // checks below. With both missing, text is the one reported.
  for (auto [given, name] : {std::pair{text, "text"}, std::pair{metadata, "metadata"}}) {
    if (!given) {
      PyErr_Format(PyExc_TypeError, "Element() missing required keyword-only argument: '%s'", name);
      return -1;
    }
  }
  return run_guarded(-1, [&] {
    // Faults are collected before throwing, so text=1 with structure=2 reports both fields in one
    // error.
    std::vector<model::FieldError> errors;
    for (auto [value, field] : {std::pair{text, "text"}, std::pair{structure, "structure"}}) {
      if (!PyUnicode_Check(value)) {
        errors.push_back({field, model::FieldError::kNotText, to_json(py::str(py::repr(value)))});
      }
    }
    if (!errors.empty()) model::throw_validation_error("Element", errors);
    // Converted before any field is replaced, so rejected metadata leaves the element as it was,
    // also when __init__ is called again on a finished object.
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
// Getters return a new reference. A null metadata field is shown to Python as None.
PyObject* get_metadata(PyObject* self, void*) {
  PyObject* md = as_element(self)->metadata;
  return Py_NewRef(md ? md : Py_None);
}

// Replacements are not validated beyond being text.
int set_text_field(PyObject* self, PyObject* value, void* closure) {
  // Serves both text and structure; closure carries the field's name from element_getset. A null
  // value is how Python signals a del statement.
  return run_guarded(-1, [&] {
    if (!value) throw AttributeError("can't delete attribute");
    PyObject* s;
    if (PyUnicode_Check(value)) {
      s = exact_str(value);
    } else if (PyBytes_Check(value)) {
      // Bytes are accepted and decoded as strict UTF-8: b"ab" is stored as "ab", while an invalid
      // sequence raises UnicodeDecodeError and leaves the field unchanged.
      s = PyUnicode_DecodeUTF8(PyBytes_AS_STRING(value), PyBytes_GET_SIZE(value), nullptr);
      if (!s) throw py::error_already_set();
    } else {
      throw TypeError(std::string("Element.") + static_cast<const char*>(closure) + " must be str, not " +
                      Py_TYPE(value)->tp_name);
    }
    ElementObject* e = as_element(self);
    // The conditional yields the field itself, not a copy, so Py_SETREF can store the new string
    // and then drop the old one. Any closure other than "text" selects structure.
    Py_SETREF(std::string_view(static_cast<const char*>(closure)) == "text" ? e->text : e->structure, s);
    return 0;
  });
}

int set_metadata(PyObject* self, PyObject* value, void*) {
  return run_guarded(-1, [&] {
    if (!value) throw AttributeError("can't delete attribute");
    // Converted first, so a rejected value leaves the old metadata in place.
    py::object record = metadata_from(value);
    Py_XSETREF(as_element(self)->metadata, record.release().ptr());
    return 0;
  });
}

// The last column is the closure passed to set_text_field. It must match the attribute's name
// exactly, because the setter picks the field by comparing it.
PyGetSetDef element_getset[] = {
    {"text", get_text, set_text_field, "The element text.", const_cast<char*>("text")},
    {"structure", get_structure, set_text_field, "The element structure.", const_cast<char*>("structure")},
    {"metadata", get_metadata, set_metadata, "The element metadata record.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Builds the same three keys as element_dicts, sharing the text and structure strings while the
// metadata is dumped for this call.
PyObject* element_model_dump(PyObject* self, PyObject*) {
  return run_guarded<PyObject*>(nullptr, [&] {
    PyValueBuilder builder;
    ElementObject* e = as_element(self);
    const Names& n = names();
    py::dict d;
    py::object md = py::reinterpret_steal<py::object>(dump_record_metadata(e->metadata, builder));
    if (PyDict_SetItem(d.ptr(), n.text, e->text) < 0 ||
        PyDict_SetItem(d.ptr(), n.structure, e->structure) < 0 ||
        PyDict_SetItem(d.ptr(), n.metadata, md.ptr()) < 0) {
      throw py::error_already_set();
    }
    return d.release().ptr();
  });
}

PyObject* element_to_chunk(PyObject* self, PyObject*) {
  // Works on a snapshot, so making a chunk does not turn Python-held metadata of this element into
  // a native record.
  return run_guarded<PyObject*>(nullptr,
                                [&] { return py::cast(element_snapshot(self).to_chunk()).release().ptr(); });
}

PyObject* element_richcompare(PyObject* self, PyObject* other, int op) {
  // With NotImplemented from both operands, Python raises TypeError for an ordering such as a < b.
  if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
  return run_guarded<PyObject*>(nullptr, [&] {
    bool equal = false;
    // Any object that is not an Element compares unequal instead of being left to the other
    // operand. Text and structure are compared first, so the costlier JSON forms of the metadata
    // are built only when both match.
    if (is_element(other)) {
      ElementObject* a = as_element(self);
      ElementObject* b = as_element(other);
      equal = PyUnicode_Compare(a->text, b->text) == 0 &&
              PyUnicode_Compare(a->structure, b->structure) == 0 && a->metadata && b->metadata &&
              record_json(a->metadata) == record_json(b->metadata);
      // PyUnicode_Compare returns -1 both for "less than" and for an error, so the error state has
      // to be checked separately.
      if (PyErr_Occurred()) throw py::error_already_set();
    }
    // Covers both operators: for unequal elements and !=, equal is false and op == Py_EQ is false,
    // so the two agree and the result is True.
    return Py_NewRef((equal == (op == Py_EQ)) ? Py_True : Py_False);
  });
}

PyObject* element_repr(PyObject* self) {
  return run_guarded<PyObject*>(nullptr, [&] {
    ElementObject* e = as_element(self);
    // Python's own repr supplies the quotes and escapes, so a newline in the text appears as a
    // backslash and n.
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

// Python reads this specially named member to find the weak reference list in each instance. The
// offset must name the same weakrefs field that element_dealloc clears.
PyMemberDef element_members[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(ElementObject, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr}};

}  // namespace

// Creates the type and stores it in element_type, on which new_element and is_element depend. The
// conversion functions are attached afterwards as static methods, which is why they are missing
// from element_methods.
void bind_element_type(py::module_& m) {
  element_type =
      make_type("vorn_tessary._native.model.Element",
                "One piece of a document: text, structure label and metadata.", sizeof(ElementObject),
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
  // Wrapped in staticmethod so that a call through an instance does not pass that instance as the
  // first argument.
  auto static_method = [&](const char* name, py::cpp_function fn) {
    element.attr(name) = py::staticmethod(fn);
  };
  static_method("to_list_dict",
                py::cpp_function(&element_dicts, py::name("to_list_dict"), py::arg("elements"),
                                 "The element dictionaries of a list of Elements, in order."));
  static_method(
      "from_dict",
      py::cpp_function(
          [](py::handle e) { return py::reinterpret_steal<py::object>(element_from_dict(e.ptr())); },
          py::name("from_dict"), py::arg("element"), "The Element of one element dictionary."));
  static_method("from_list_dict",
                py::cpp_function(&elements_from_list, py::name("from_list_dict"), py::arg("elements"),
                                 "The Elements of a list of element dictionaries, in order."));
  static_method("from_chunk", py::cpp_function(&Element::from_chunk, py::name("from_chunk"), py::arg("chunk"),
                                               "The Element of a core SDK Chunk."));
  static_method("to_list_chunk", py::cpp_function(
                                     [](py::handle elements) {
                                       // Accepts any iterable. The snapshots are all taken before
                                       // the conversion, so one wrong item raises and no chunks
                                       // are returned.
                                       std::vector<Element> natives;
                                       for (py::handle item : elements)
                                         natives.push_back(element_snapshot(item));
                                       return Element::to_list_chunk(natives);
                                     },
                                     py::name("to_list_chunk"), py::arg("elements"),
                                     "The core SDK Chunks of a list of Elements, in order."));
  static_method("from_list_chunk", py::cpp_function(
                                       [](const std::vector<vorn_core::Chunk>& chunks) {
                                         // pybind11 has already converted the whole argument into
                                         // native chunks by now, so an item that is not a Chunk is
                                         // refused before this body runs.
                                         return Element::from_list_chunk(chunks);
                                       },
                                       py::name("from_list_chunk"), py::arg("chunks"),
                                       "The Elements of a list of core SDK Chunks, in order."));
}

}  // namespace model_objects

using model_objects::as_element;
using model_objects::as_metadata;
using model_objects::checked_element;
using model_objects::Element;
using model_objects::element_type;
using model_objects::ElementObject;
using model_objects::MetadataObject;
using model_objects::new_element;
using model_objects::py_text;
using model_objects::text_of;

// Before bind_element_type has run the type is null and the answer is false for any object.
// Instances of subclasses count as elements.
bool is_element(py::handle obj) { return element_type && PyObject_TypeCheck(obj.ptr(), element_type); }

// Takes its record from native_metadata, not as a detached copy, so this is the conversion for
// work that keeps or changes the element; element_snapshot serves work that only reads it. The GIL
// must be held.
model::Element native_element(py::handle obj) {
  require_gil("native_element");
  if (!is_element(obj)) {
    throw TypeError(std::string("expected an Element, not ") + Py_TYPE(obj.ptr())->tp_name);
  }
  ElementObject* e = as_element(obj.ptr());
  return Element(text_of(e->text), text_of(e->structure),
                 e->metadata ? native_metadata(e->metadata) : nullptr);
}

// Builds up to three bare references in turn. Each catch block releases those made so far, and
// once new_element is called it owns them all. Null metadata stays null and reads as None in
// Python.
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

// Changes the existing Python object in place, so everyone holding a reference to it sees the new
// values.
void assign_element(py::handle obj, model::Element element) {
  require_gil("assign_element");
  ElementObject* e = checked_element(obj);
  Py_SETREF(e->text, py_text(element.text));
  Py_SETREF(e->structure, py_text(element.structure));
  MetadataObject* current = e->metadata ? as_metadata(e->metadata) : nullptr;
  // When the element still carries the same native record, the Python metadata object is kept. A
  // caller's earlier reference to element.metadata then remains the very object the element uses.
  if (!current || current->native != element.metadata) {
    Py_XSETREF(e->metadata,
               element.metadata ? py_metadata(std::move(element.metadata)).release().ptr() : nullptr);
  }
}

// Does not check the type, so the caller must pass an Element. Missing metadata becomes an empty
// object and not null.
Json element_record_json(py::handle element) {
  require_gil("element_record_json");
  ElementObject* e = as_element(element.ptr());
  Json d = Json::object();
  d["text"] = text_of(e->text);
  d["structure"] = text_of(e->structure);
  d["metadata"] = e->metadata ? record_json(e->metadata) : Json::object();
  return d;
}

}  // namespace vorn_tessary::py_bind
