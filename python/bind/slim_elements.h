// Element lists for native code that reads only a few metadata keys: each
// element crosses with its text and those keys alone.
//   static const SlimKeys keys({"regulation_id", "chunk_id"});
//   Json in = slim_elements(elements, keys, {.keep_none = true});
// Needs the GIL.
#pragma once
#include <string>
#include <vector>

#include "python/bind/common.h"

namespace vorn_tessary::py_bind {

// Metadata key texts with their interned Python strings, made once (keep
// an instance for the life of the process). A repeated text is kept once.
class SlimKeys {
 public:
  explicit SlimKeys(const std::vector<std::string>& texts) {
    for (const std::string& text : texts) {
      bool seen = false;
      for (const Key& key : keys_) seen = seen || key.text == text;
      if (!seen) keys_.push_back({text, PyUnicode_InternFromString(text.c_str())});
    }
  }
  struct Key {
    std::string text;
    PyObject* object;
  };
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

struct SlimOptions {
  bool keep_none = true;    // a None value crosses; else it is left out
  size_t whole_first = 0;   // this many leading elements cross whole
};

// A list: each element dictionary as {"text", "metadata"} with the keys
// present, in the order of `keys`; an element that is not a dictionary with
// a metadata dictionary crosses whole, for the native checks. Anything but
// a list converts whole.
inline Json slim_elements(py::handle elements, const SlimKeys& keys, SlimOptions options) {
  if (!PyList_Check(elements.ptr())) return to_json(elements);
  static PyObject* const text_key = PyUnicode_InternFromString("text");
  static PyObject* const metadata_key = PyUnicode_InternFromString("metadata");
  py::list list = py::reinterpret_borrow<py::list>(elements);
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    py::handle element = list[i];
    PyObject* metadata = PyDict_Check(element.ptr()) ? PyDict_GetItem(element.ptr(), metadata_key) : nullptr;
    if (i < options.whole_first || metadata == nullptr || !PyDict_Check(metadata)) {
      out.push_back(to_json(element));
      continue;
    }
    Json slim(Json::value_t::object);
    auto& slim_members = slim.get_ref<Json::object_t&>();
    slim_members.reserve(2);
    if (PyObject* text = PyDict_GetItem(element.ptr(), text_key)) slim_members.push_back({"text", to_json(text)});
    Json meta(Json::value_t::object);
    auto& members = meta.get_ref<Json::object_t&>();
    members.reserve(keys.keys().size());
    for (const SlimKeys::Key& key : keys.keys()) {
      PyObject* value = PyDict_GetItem(metadata, key.object);
      if (value != nullptr && (options.keep_none || value != Py_None)) members.push_back({key.text, to_json(value)});
    }
    slim_members.push_back({"metadata", std::move(meta)});
    out.push_back(std::move(slim));
  }
  return out;
}

}  // namespace vorn_tessary::py_bind
