#include "python/bind/element_codec.h"

#include <unordered_map>

namespace vorn_tessary::py_bind {
namespace codec {

using model::ElementMetadata;
using model::MetadataKey;

// Depth of a metadata value in an element list (list, element, metadata).
constexpr int kValueDepth = 3;
// Bound on the Python key objects remembered (outside input may bring any
// number of distinct names).
constexpr size_t kMaxKeyObjects = 4096;
// Texts up to this length are shared between equal values (as the JSON
// builder shares them).
constexpr size_t kSharedTextMax = 64;

PyObject* interned(const char* text) {
  PyObject* o = PyUnicode_InternFromString(text);
  if (!o) throw py::error_already_set();
  return o;
}

// Made once, kept for the process (the GIL guards them).
const ElementKeys& element_keys() {
  static const ElementKeys* keys = new ElementKeys();
  return *keys;
}

// A caller's key object -> its record key. Key objects are kept alive
// here, so one identity always means one text.
std::unordered_map<PyObject*, MetadataKey>& record_keys() {
  static auto* map = new std::unordered_map<PyObject*, MetadataKey>();
  return *map;
}

// An interned record key -> its Python string, interned.
std::unordered_map<const std::string*, PyObject*>& python_keys() {
  static auto* map = new std::unordered_map<const std::string*, PyObject*>();
  return *map;
}

// The UTF-8 text of an exact str; nullopt (no error set) when it has none
// (lone surrogates), which the exact way handles.
std::optional<std::string_view> utf8_of(PyObject* s) {
  Py_ssize_t n = 0;
  const char* data = PyUnicode_AsUTF8AndSize(s, &n);
  if (!data) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(data, static_cast<size_t>(n));
}

std::optional<MetadataKey> record_key(PyObject* key) {
  auto& map = record_keys();
  auto it = map.find(key);
  if (it != map.end()) return it->second;
  auto text = utf8_of(key);
  if (!text) return std::nullopt;
  MetadataKey k(*text);
  if (map.size() < kMaxKeyObjects) {
    Py_INCREF(key);
    map.emplace(key, k);
  }
  return k;
}

PyObject* python_key(const MetadataKey& key) {
  const std::string* name = key.interned();
  if (!name) {
    return PyUnicode_DecodeUTF8(key.str().data(), static_cast<Py_ssize_t>(key.str().size()),
                                "surrogatepass");
  }
  auto& map = python_keys();
  auto it = map.find(name);
  if (it == map.end()) {
    PyObject* o = PyUnicode_DecodeUTF8(name->data(), static_cast<Py_ssize_t>(name->size()),
                                       "surrogatepass");
    if (!o) return nullptr;
    PyUnicode_InternInPlace(&o);
    it = map.emplace(name, o).first;
  }
  return Py_NewRef(it->second);
}

bool is_scalar(PyObject* v) {
  PyTypeObject* type = Py_TYPE(v);
  return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type ||
         v == Py_None || type == &PyBool_Type;
}


}  // namespace codec

ElementReader::ElementReader(const parser::RecordUse& use) : all_(use.all_keys) {
  for (std::string_view name : use.keys) {
    model::MetadataKey key(name);
    if (key.interned()) {
      keys_.push_back(key.interned());
    } else {
      all_ = true;  // a name past the interning bound: read everything
    }
  }
}

ElementReader::~ElementReader() {
  for (PyObject* o : held_) Py_DECREF(o);
}

std::optional<std::vector<model::Element>> ElementReader::read(py::handle elements) {
  if (!PyList_CheckExact(elements.ptr())) return std::nullopt;
  const codec::ElementKeys& k = codec::element_keys();
  const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
  std::vector<model::Element> out;
  out.reserve(static_cast<size_t>(n));
  // Sized once: a large buffer given back while growing makes the
  // allocator sweep every small freed block.
  held_.reserve(held_.size() + static_cast<size_t>(n) * 4);
  texts_.reserve(texts_.size() + static_cast<size_t>(n));
  GcPause pause;  // the values copied here hold no cycles
  std::vector<model::ElementMetadata::Entry> entries;
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* e = PyList_GET_ITEM(elements.ptr(), i);
    if (!PyDict_CheckExact(e)) return std::nullopt;
    PyObject* text = PyDict_GetItemWithError(e, k.text);
    PyObject* structure = text ? PyDict_GetItemWithError(e, k.structure) : nullptr;
    PyObject* md = text ? PyDict_GetItemWithError(e, k.metadata) : nullptr;
    if (PyErr_Occurred()) throw py::error_already_set();
    if (!text || !PyUnicode_CheckExact(text) || !md || !PyDict_CheckExact(md) ||
        (structure && !PyUnicode_CheckExact(structure))) {
      return std::nullopt;
    }
    auto text_utf8 = codec::utf8_of(text);
    auto structure_utf8 = structure ? codec::utf8_of(structure) : std::optional(model::UNCATEGORIZED_TEXT);
    if (!text_utf8 || !structure_utf8) return std::nullopt;

    // Required fields first, then the rest in the dict's order.
    entries.clear();
    entries.reserve(static_cast<size_t>(PyDict_GET_SIZE(md)) + 1);
    for (const model::MetadataKey* name : {&model::MetadataKey::source(), &model::MetadataKey::source_type(),
                                           &model::MetadataKey::loaded_datetime()}) {
      entries.push_back({*name, Json(), nullptr});
    }
    int required_found = 0;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(md, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return std::nullopt;
      std::optional<model::MetadataKey> name = codec::record_key(key);
      if (!name) return std::nullopt;
      model::ElementMetadata::Entry* slot = nullptr;
      for (size_t r = 0; r < 3 && !slot; ++r) {
        if (entries[r].key == *name) slot = &entries[r];
      }
      if (slot) {
        if (!PyUnicode_CheckExact(value)) return std::nullopt;
        auto v = codec::utf8_of(value);
        if (!v) return std::nullopt;
        slot->value = std::string(*v);
        ++required_found;
        continue;
      }
      bool read = all_ || !name->interned();
      for (size_t r = 0; !read && r < keys_.size(); ++r) read = keys_[r] == name->interned();
      if (read) {
        entries.push_back({std::move(*name), to_json(value, codec::kValueDepth), nullptr});
        continue;
      }
      // Kept as Python objects: shared when immutable, else the copy a
      // dump would make (made now, so a bad value fails where it would).
      PyObject* kept = codec::is_scalar(value) ? Py_NewRef(value) : plain_value(value, codec::kValueDepth).release().ptr();
      held_.push_back(kept);
      entries.push_back({std::move(*name), Json(), kept});
    }
    if (required_found != 3) return std::nullopt;
    out.emplace_back(std::string(*text_utf8), std::string(*structure_utf8),
                     std::make_shared<model::ElementMetadata>(model::ElementMetadata::from_entries(std::move(entries))));
    entries = {};
    held_.push_back(Py_NewRef(text));
    texts_.emplace_back(out.back().metadata.get(), text);
  }
  return out;
}

model::ElementList read_element_list(py::handle elements) {
  ElementReader reader;
  if (auto records = reader.read(elements)) return std::move(*records);
  return model::Element::from_list_dict(to_json(elements));
}

PyObject* write_metadata(const model::ElementMetadata& metadata) {
  PyValueBuilder values;
  const auto& entries = metadata.entries();
  PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(entries.size()));
  if (!dict) return nullptr;
  for (const model::ElementMetadata::Entry& e : entries) {
    PyObject* value;
    if (e.held) {
      PyObject* held = static_cast<PyObject*>(const_cast<void*>(e.held));
      // A copy the reader made is handed over once; later uses copy it.
      value = codec::is_scalar(held) || Py_REFCNT(held) == 1 ? Py_NewRef(held) : plain_value(held, 1).release().ptr();
    } else {
      value = values.build_raw(e.value);
    }
    PyObject* key = value ? codec::python_key(e.key) : nullptr;
    const bool ok = key && PyDict_SetItem(dict, key, value) == 0;
    Py_XDECREF(key);
    Py_XDECREF(value);
    if (!ok) {
      Py_DECREF(dict);
      return nullptr;
    }
  }
  return dict;
}

py::object write_elements(const std::vector<model::Element>& elements) {
  return write_elements(elements, nullptr);
}

py::object write_elements(const std::vector<model::Element>& elements, const ElementReader* origin) {
  const codec::ElementKeys& k = codec::element_keys();
  GcPause pause;
  PyValueBuilder values;
  py::list out(static_cast<py::ssize_t>(elements.size()));
  // Records keep their order through a parser, some dropped: the origin of
  // the next record is found a few places ahead at most.
  constexpr size_t kLookahead = 8;
  size_t next_origin = 0;
  for (size_t i = 0; i < elements.size(); ++i) {
    const model::Element& e = elements[i];
    PyObject* text_object = nullptr;
    if (origin) {
      const auto& texts = origin->texts_;
      for (size_t j = next_origin; j < texts.size() && j < next_origin + kLookahead; ++j) {
        if (texts[j].first != e.metadata.get()) continue;
        next_origin = j + 1;
        auto was = codec::utf8_of(texts[j].second);
        if (was && *was == e.text) text_object = Py_NewRef(texts[j].second);
        break;
      }
    }
    if (!text_object) {
      text_object = e.text.size() <= codec::kSharedTextMax
                        ? values.shared(e.text)
                        : PyUnicode_DecodeUTF8(e.text.data(), static_cast<Py_ssize_t>(e.text.size()),
                                               "surrogatepass");
    }
    py::object text = py::reinterpret_steal<py::object>(text_object);
    py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!d || !text || PyDict_SetItem(d.ptr(), k.text, text.ptr()) < 0) throw py::error_already_set();
    py::object structure = py::reinterpret_steal<py::object>(values.shared(e.structure));
    if (!structure || PyDict_SetItem(d.ptr(), k.structure, structure.ptr()) < 0) {
      throw py::error_already_set();
    }
    py::object md = py::reinterpret_steal<py::object>(
        e.metadata ? write_metadata(*e.metadata) : PyDict_New());
    if (!md || PyDict_SetItem(d.ptr(), k.metadata, md.ptr()) < 0) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), d.release().ptr());
  }
  return std::move(out);
}

}  // namespace vorn_tessary::py_bind
