// vorn_tessary.model: Element, ElementMetadata, the vocabularies and the
// component-type enumerations; vorn_core.schema.Chunk.
#include "python/bind/binding.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/model/chunker_type.h"
#include "vorn_tessary/model/converter_type.h"
#include "vorn_tessary/model/downloader_type.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/model/loader_type.h"
#include "vorn_tessary/model/parser_type.h"
#include "vorn_tessary/model/validation.h"
#include "vorn_tessary/utils/py_errors.h"
#include "vorn_tessary/utils/py_repr.h"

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

MetadataPtr metadata_from(py::handle value) {
  if (py::isinstance<ElementMetadata>(value)) return value.cast<MetadataPtr>();
  if (!py::isinstance<py::dict>(value)) {
    model::throw_validation_error(
        "Element", {{"metadata", model::FieldError::kNotText, to_json(py::str(value))}});
  }
  return std::make_shared<ElementMetadata>(ElementMetadata::from_json(to_json(value)));
}

// Interned once: the keys every element dictionary is read and built with.
PyObject* key_object(const char* text) {
  PyObject* k = PyUnicode_InternFromString(text);
  if (!k) throw py::error_already_set();
  return k;
}

std::string text_of(PyObject* str) {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(str, &n);
  if (s) return std::string(s, static_cast<size_t>(n));
  PyErr_Clear();
  return to_json(str).get<std::string>();
}

// Element.from_dict on a Python value, read straight from the dictionary:
// only the metadata converts to Json. Fails as the Json route does.
Element element_from_py(PyObject* obj) {
  static PyObject* const kText = key_object("text");
  static PyObject* const kStructure = key_object("structure");
  static PyObject* const kMetadata = key_object("metadata");
  if (!PyDict_Check(obj)) return Element::from_dict(to_json(obj));
  PyObject* text = PyDict_GetItemWithError(obj, kText);
  if (!text) {
    if (PyErr_Occurred()) throw py::error_already_set();
    throw KeyError("text");
  }
  PyObject* structure = PyDict_GetItemWithError(obj, kStructure);
  if (!structure && PyErr_Occurred()) throw py::error_already_set();
  PyObject* metadata = PyDict_GetItemWithError(obj, kMetadata);
  if (!metadata) {
    if (PyErr_Occurred()) throw py::error_already_set();
    throw KeyError("metadata");
  }
  // Borrowed references: keep them while a caller's code (a metadata
  // value's conversion) could change the dictionary.
  py::object hold_text = py::reinterpret_borrow<py::object>(text);
  py::object hold_structure = py::reinterpret_borrow<py::object>(structure);
  auto md = std::make_shared<ElementMetadata>(ElementMetadata::from_json(to_json(metadata)));
  if (PyUnicode_Check(text) && (!structure || PyUnicode_Check(structure))) {
    return Element(text_of(text),
                   structure ? text_of(structure) : std::string(model::UNCATEGORIZED_TEXT),
                   std::move(md));
  }
  return Element::from_fields(to_json(text),
                              structure ? to_json(structure)
                                        : Json(std::string(model::UNCATEGORIZED_TEXT)),
                              std::move(md));
}

py::list elements_from_list(py::handle elements) {
  PyObject* seq = elements.ptr();
  if (!PyList_Check(seq) && !PyTuple_Check(seq)) {
    Element::from_list_dict(to_json(elements));  // raises as the Json route does
  }
  GcPause pause;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  py::list out(n);
  for (Py_ssize_t i = 0; i < n; ++i) {
    py::object e = py::cast(element_from_py(PySequence_Fast_GET_ITEM(seq, i)),
                            py::return_value_policy::move);
    PyList_SET_ITEM(out.ptr(), i, e.release().ptr());
  }
  return out;
}

// Element dictionaries built straight into Python objects, one string per
// distinct key or short text across the list.
py::list element_dicts(py::handle elements) {
  GcPause pause;
  PyValueBuilder builder;
  py::list out;
  for (py::handle item : elements) {
    const Element& e = item.cast<const Element&>();
    py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!d) throw py::error_already_set();
    const bool ok =
        builder.set_item(d.ptr(), "text", PyUnicode_DecodeUTF8(e.text.data(), static_cast<Py_ssize_t>(e.text.size()), "surrogatepass")) &&
        builder.set_item(d.ptr(), "structure", builder.shared(e.structure)) &&
        builder.set_item(d.ptr(), "metadata",
                         e.metadata ? builder.build_raw(e.metadata->dump_ref()) : PyDict_New());
    if (!ok) throw py::error_already_set();
    out.append(std::move(d));
  }
  return out;
}

std::vector<Element> elements_from(py::handle seq) {
  std::vector<Element> out;
  for (py::handle item : seq) out.push_back(item.cast<Element>());
  return out;
}

std::string metadata_repr(const ElementMetadata& md) {
  std::string out = "ElementMetadata(";
  bool first = true;
  const Json& values = md.dump_ref();
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (!first) out += ", ";
    first = false;
    out += it.key() + "=" + repr(it.value());
  }
  return out + ")";
}

}  // namespace

void bind_model(py::module_& m) {

  auto chunk = py::class_<vorn_core::Chunk>(m, "Chunk")
      .def(py::init([](std::string content, Json metadata, std::string id) {
             if (!metadata.is_object()) throw TypeError("Chunk metadata must be a dict");
             return vorn_core::Chunk{std::move(content), std::move(metadata), std::move(id)};
           }),
           py::kw_only(), py::arg("content"), py::arg("metadata"), py::arg("id"))
      .def_readwrite("content", &vorn_core::Chunk::content)
      .def_property("metadata", [](const vorn_core::Chunk& c) { return c.metadata; },
                    [](vorn_core::Chunk& c, Json v) { c.metadata = std::move(v); })
      .def_readwrite("id", &vorn_core::Chunk::id)
      .def("__repr__", [](const vorn_core::Chunk& c) {
        return "Chunk(content=" + repr_str(c.content) + ", metadata=" + repr(c.metadata) +
               ", id=" + repr_str(c.id) + ")";
      });
  publish(chunk, "vorn_core.schema");

  auto md = py::class_<ElementMetadata, MetadataPtr>(m, "ElementMetadata",
      "The metadata record of an element: source, source_type, loaded_datetime and any further keys.")
      .def(py::init([](py::kwargs kwargs) {
        return std::make_shared<ElementMetadata>(ElementMetadata::from_json(to_json(kwargs)));
      }))
      .def("__getattr__", [](const ElementMetadata& self, const std::string& name) {
        return from_json(self.get(name));
      })
      .def("__setattr__", [](ElementMetadata& self, const std::string& name, py::handle value) {
        self.set(name, to_json(value));
      })
      .def("__delattr__", [](ElementMetadata& self, const std::string& name) {
        if (!self.contains(name) || name == "source" || name == "source_type" ||
            name == "loaded_datetime") {
          throw AttributeError(name);
        }
        self.erase(name);
      })
      .def("model_dump", [](const ElementMetadata& self) { return self.dump_ref(); },
           "A new dictionary: the three fields first, then the extra keys in insertion order.")
      .def("model_copy", [](const ElementMetadata& self, bool) {
        return std::make_shared<ElementMetadata>(self);
      }, py::arg("deep") = false)
      .def("__copy__", [](const ElementMetadata& self) { return std::make_shared<ElementMetadata>(self); })
      .def("__deepcopy__", [](const ElementMetadata& self, py::handle) {
        return std::make_shared<ElementMetadata>(self);
      })
      .def("__eq__", [](const ElementMetadata& a, py::handle b) {
        return py::isinstance<ElementMetadata>(b) && a == b.cast<const ElementMetadata&>();
      })
      .def("__repr__", &metadata_repr)
      .def("__dir__", [](const ElementMetadata& self) {
        py::list names;
        const Json& values = self.dump_ref();
        for (auto it = values.begin(); it != values.end(); ++it) names.append(it.key());
        return names;
      });
  md.attr("__hash__") = py::none();
  publish(md, "vorn_tessary.model.element_metadata");

  auto element = py::class_<Element, std::shared_ptr<Element>>(m, "Element",
      "One piece of a document: text, structure label and metadata.")
      .def(py::init([](py::handle text, py::handle structure, py::handle metadata) {
             std::vector<model::FieldError> errors;
             if (!py::isinstance<py::str>(text)) {
               errors.push_back({"text", model::FieldError::kNotText, to_json(py::str(py::repr(text)))});
             }
             if (!py::isinstance<py::str>(structure)) {
               errors.push_back({"structure", model::FieldError::kNotText,
                                 to_json(py::str(py::repr(structure)))});
             }
             if (!errors.empty()) model::throw_validation_error("Element", errors);
             return std::make_shared<Element>(text.cast<std::string>(),
                                              structure.cast<std::string>(),
                                              metadata_from(metadata));
           }),
           py::kw_only(), py::arg("text"),
           py::arg("structure") = std::string(model::UNCATEGORIZED_TEXT), py::arg("metadata"))
      .def_readwrite("text", &Element::text)
      .def_readwrite("structure", &Element::structure)
      .def_property("metadata", [](const Element& e) { return e.metadata; },
                    [](Element& e, py::handle v) { e.metadata = metadata_from(v); })
      .def("model_dump", &Element::to_dict)
      .def("to_chunk", &Element::to_chunk)
      .def_static("to_list_dict", &element_dicts, py::arg("elements"))
      .def_static("from_dict", [](py::handle element) {
        return std::make_shared<Element>(element_from_py(element.ptr()));
      }, py::arg("element"))
      .def_static("from_list_dict", &elements_from_list, py::arg("elements"))
      .def_static("from_chunk", &Element::from_chunk, py::arg("chunk"))
      .def_static("to_list_chunk", [](py::handle elements) {
        return Element::to_list_chunk(elements_from(elements));
      }, py::arg("elements"))
      .def_static("from_list_chunk", [](const std::vector<vorn_core::Chunk>& chunks) {
        return Element::from_list_chunk(chunks);
      }, py::arg("chunks"))
      .def("__repr__", [](const Element& e) {
        return "Element(text=" + repr_str(e.text) + ", structure=" + repr_str(e.structure) +
               ", metadata=" + (e.metadata ? metadata_repr(*e.metadata) : "None") + ")";
      })
      .def("__eq__", [](const Element& a, py::handle b) {
        if (!py::isinstance<Element>(b)) return false;
        const Element& o = b.cast<const Element&>();
        return a.text == o.text && a.structure == o.structure && a.metadata && o.metadata &&
               *a.metadata == *o.metadata;
      });
  element.attr("__hash__") = py::none();
  publish(element, "vorn_tessary.model.element");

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
