// The element codec's partial records (PartialReader): the values a
// "partial" key set names, viewed in the caller's dicts.
#include <algorithm>
#include <utility>

#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind {

namespace {

// Whether a str holds a lone surrogate (no UTF-8 text: the records decide).
bool has_surrogate(PyObject* s) {
  const int kind = PyUnicode_KIND(s);
  if (kind == PyUnicode_1BYTE_KIND) return false;
  const void* data = PyUnicode_DATA(s);
  const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
  for (Py_ssize_t i = 0; i < n; ++i) {
    const Py_UCS4 c = PyUnicode_READ(kind, data, i);
    if (c >= 0xD800 && c <= 0xDFFF) return true;
  }
  return false;
}

}  // namespace

PartialReader::PartialReader(const KeySet& use)
    : text_(use.text && !use.text_length), share_(use.share_values) {
  for (std::string_view name : use.keys) {
    if (std::find(list_.names.begin(), list_.names.end(), name) == list_.names.end())
      list_.names.push_back(name);
  }
  list_.keys = list_.names.size();
}

PartialReader::~PartialReader() {
  if (!held_.empty() || !objects_.empty()) require_gil("PartialReader::~PartialReader");
  for (const Held& h : held_) {
    Py_DECREF(h.text);
    Py_DECREF(h.metadata);
  }
  for (PyObject* o : objects_) Py_DECREF(o);
}

bool PartialReader::read(py::handle elements) {
  require_gil("PartialReader::read");
  PyObject* items = elements.ptr();
  if (!PyList_CheckExact(items)) return false;
  const auto n = static_cast<size_t>(PyList_GET_SIZE(items));
  list_.records.reserve(n);
  list_.values.reserve(n * list_.keys);
  list_.items.reserve(n * 4);  // a position's four numbers, mostly
  held_.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (!read_element(PyList_GET_ITEM(items, static_cast<Py_ssize_t>(i)))) return false;
  }
  return true;
}

bool PartialReader::read_element(PyObject* item) {
  const std::optional<codec::PlainElement> plain = codec::plain_element(item);
  if (!plain) return false;
  auto [text, structure, md] = *plain;
  if (has_surrogate(text)) return false;
  model::PartialRecord& r = list_.records.emplace_back();
  r.text_length = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
  if (text_) {
    auto utf8 = codec::utf8_of(text);
    if (!utf8) return false;
    r.text = *utf8;
  }
  if (!structure) {
    r.structure = model::UNCATEGORIZED_TEXT;
  } else if (structure == last_structure_) {
    r.structure = last_structure_text_;
  } else {
    auto utf8 = codec::utf8_of(structure);
    if (!utf8) return false;
    objects_.push_back(Py_NewRef(structure));  // viewed, and its identity stays its own
    r.structure = last_structure_text_ = *utf8;
    last_structure_ = structure;
  }
  r.values = list_.values.size();
  list_.values.resize(list_.values.size() + list_.keys);

  size_t fields = 0;
  // With shared values, a dict whose fields come first and whose values
  // are all plain JSON already dumps as its copy (dump_metadata's first
  // way): the walk here tells, so the writer copies it without a walk of
  // its own.
  bool copies = share_;
  // The dicts of one list mostly hold the same key objects in the same
  // places (key_at remembers them).
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  for (size_t slot = 0; PyDict_Next(md, &pos, &key, &value); ++slot) {
    const int k = slot < slots_.size() && slots_[slot].first == key ? slots_[slot].second : key_at(slot, key);
    if (k == kUnusable) return false;
    if (k >= 0) {
      decode(value, list_.values[r.values + static_cast<size_t>(k)], true);
    } else if (k != kUnread) {
      const auto f = static_cast<size_t>(-1 - k);
      if (value != fields_seen_[f]) {
        if (!PyUnicode_CheckExact(value) || !codec::utf8_of(value)) return false;
        fields_seen_[f] = value;  // the list holds it while it is read
      }
      ++fields;
    }
    if (slot < model::ElementMetadata::kFields && k != -1 - static_cast<int>(slot)) copies = false;
    if (copies && !is_scalar(value) && !is_plain_value(value, codec::kValueDepth)) copies = false;
  }
  if (fields != model::ElementMetadata::kFields) return false;
  held_.push_back({Py_NewRef(text), Py_NewRef(md), copies});
  return true;
}

int PartialReader::key_at(size_t slot, PyObject* key) {
  int k = kUnusable;
  if (PyUnicode_CheckExact(key)) {
    if (auto text = codec::utf8_of(key)) {
      k = kUnread;
      for (size_t f = 0; f < model::ElementMetadata::kFields; ++f) {
        if (model::ElementMetadata::field_key(f).str() == *text) k = -1 - static_cast<int>(f);
      }
      for (size_t i = 0; i < list_.keys; ++i) {
        if (list_.names[i] == *text) k = static_cast<int>(i);
      }
    }
  }
  objects_.push_back(Py_NewRef(key));  // its identity stays its own
  if (slot >= slots_.size()) slots_.resize(slot + 1, {nullptr, kUnusable});
  slots_[slot] = {key, k};
  return k;
}

void PartialReader::decode(PyObject* v, model::PartialValue& out, bool items) {
  using model::PartialValue;
  PyTypeObject* type = Py_TYPE(v);
  if (v == Py_None) {
    out.kind = PartialValue::kNull;
  } else if (type == &PyBool_Type) {
    out.kind = PartialValue::kBool;
    out.boolean = v == Py_True;
  } else if (type == &PyLong_Type) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (n == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      out.kind = PartialValue::kOther;
    } else {
      out.kind = PartialValue::kInt;
      out.integer = n;
    }
  } else if (type == &PyFloat_Type) {
    out.kind = PartialValue::kFloat;
    out.real = PyFloat_AS_DOUBLE(v);
  } else if (type == &PyUnicode_Type) {
    auto text = codec::utf8_of(v);
    if (text && text->size() > UINT32_MAX) text.reset();
    out.kind = text ? PartialValue::kText : PartialValue::kOther;
    if (text) {
      // Viewed while the lock is given up, when another thread may drop
      // it from the caller's dict: the reader holds it, once for a run of
      // elements that share it.
      if (v != last_text_) objects_.push_back(last_text_ = Py_NewRef(v));
      out.chars = text->data();
      out.size = static_cast<uint32_t>(text->size());
    }
  } else if (type == &PyList_Type && items) {
    const Py_ssize_t n = PyList_GET_SIZE(v);
    out.kind = PartialValue::kList;
    out.first = list_.items.size();
    out.size = static_cast<uint32_t>(n);
    list_.items.resize(list_.items.size() + static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      decode(PyList_GET_ITEM(v, i), list_.items[out.first + static_cast<size_t>(i)], false);
  } else {
    out.kind = PartialValue::kOther;
  }
}

py::object PartialReader::write() {
  require_gil("PartialReader::write");
  // The values were the operation's to read: given back before the
  // answer's dicts are made.
  std::vector<model::PartialValue>().swap(list_.values);
  std::vector<model::PartialValue>().swap(list_.items);
  const codec::ElementKeys& k = codec::element_keys();
  GcPause pause;
  py::list out(static_cast<py::ssize_t>(held_.size()));
  PyValueBuilder values;
  // The structures' strings, by the text the records view.
  std::vector<std::pair<const char*, PyObject*>> structures;
  struct Drop {
    std::vector<std::pair<const char*, PyObject*>>& list;
    ~Drop() {
      for (auto& [data, object] : list) Py_DECREF(object);
    }
  } drop{structures};
  auto structure_of = [&](std::string_view s) -> PyObject* {
    for (const auto& [data, object] : structures) {
      if (data == s.data()) return Py_NewRef(object);
    }
    PyObject* o = values.shared(s);
    if (o) structures.emplace_back(s.data(), o);  // the list holds one reference below
    return Py_XNewRef(o);
  };
  for (size_t i = 0; i < held_.size(); ++i) {
    if (values.interrupted()) throw py::error_already_set();
    py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!d || PyDict_SetItem(d.ptr(), k.text, held_[i].text) < 0) throw py::error_already_set();
    py::object structure = py::reinterpret_steal<py::object>(structure_of(list_.records[i].structure));
    if (!structure || PyDict_SetItem(d.ptr(), k.structure, structure.ptr()) < 0)
      throw py::error_already_set();
    py::object md = py::reinterpret_steal<py::object>(
        held_[i].copies ? PyDict_Copy(held_[i].metadata) : dump_metadata(held_[i].metadata, share_));
    if (!md || PyDict_SetItem(d.ptr(), k.metadata, md.ptr()) < 0) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), d.release().ptr());
  }
  return out;
}

}  // namespace vorn_tessary::py_bind
