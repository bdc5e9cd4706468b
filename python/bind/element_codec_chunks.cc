// The element codec's chunk records: a list of plain element dicts written
// straight to the chunk records an indexer's write takes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>

#include "python/bind/element_codec.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/indexer/db_indexer.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
using codec::utf8_of;

namespace {

// Nesting deeper than this goes the exact way, which says what is wrong
// past the JSON limit.
constexpr int kMaxFastDepth = 64;

// The metadata keys read here, interned once for the process.
struct MetadataKeys {
  PyObject* source = codec::interned("source");
  PyObject* source_type = codec::interned("source_type");
  PyObject* loaded_datetime = codec::interned("loaded_datetime");
  PyObject* file_id = codec::interned("file_id");
  PyObject* chunk_id = codec::interned("chunk_id");
  PyObject* order = codec::interned("order");
  PyObject* em_invoker_kwargs = codec::interned("em_invoker_kwargs");
};

const MetadataKeys& metadata_keys() {
  static const MetadataKeys* k = new MetadataKeys();
  return *k;
}

// Whether a dict's key is `name` (an interned str): by identity, which
// settles it for an interned key too.
bool is_key(PyObject* key, PyObject* name) {
  return key == name || (!PyUnicode_CHECK_INTERNED(key) && PyUnicode_Compare(key, name) == 0);
}

// Bound on the key objects whose JSON text is remembered.
constexpr size_t kMaxEncodedKeys = 4096;

// Appends the JSON text of an exact str key and its colon; false for a key
// with no UTF-8 text. The text of an interned key (the same objects come
// back in every chunk) is made once, the key kept alive with it.
bool append_key(PyObject* key, std::string& out) {
  static auto* encoded = new std::unordered_map<PyObject*, std::string>();
  if (auto it = encoded->find(key); it != encoded->end()) {
    out += it->second;
    return true;
  }
  auto name = utf8_of(key);
  if (!name) return false;
  std::string text;
  append_json_string(*name, false, text);
  text += ':';
  out += text;
  if (PyUnicode_CHECK_INTERNED(key) && encoded->size() < kMaxEncodedKeys) {
    encoded->emplace(Py_NewRef(key), std::move(text));
  }
  return true;
}

// Appends `v` as compact JSON text that the stores' reader reads back as
// the value the exact way keeps; false for anything it leaves to that way
// (`out` is then to be dropped).
bool append_value(PyObject* v, int depth, std::string& out) {
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyUnicode_Type) {
    auto text = utf8_of(v);
    if (!text) return false;
    append_json_string(*text, false, out);
    return true;
  }
  if (v == Py_None) {
    out += "null";
    return true;
  }
  if (type == &PyBool_Type) {
    out += v == Py_True ? "true" : "false";
    return true;
  }
  char number[32];
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (n == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;  // beyond 64 bits
    }
    out.append(number, std::to_chars(number, number + sizeof number, n).ptr);
    return true;
  }
  if (type == &PyFloat_Type) {
    const double d = PyFloat_AS_DOUBLE(v);
    if (!std::isfinite(d)) return false;  // refused by the stores
    char* end = std::to_chars(number, number + sizeof number, d).ptr;
    out.append(number, end);
    // A float stays a float when read back.
    if (std::find_if(number, end, [](char c) { return c == '.' || c == 'e'; }) == end) out += ".0";
    return true;
  }
  if (depth >= kMaxFastDepth) return false;
  if (type == &PyList_Type || type == &PyTuple_Type) {
    out += '[';
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (i) out += ',';
      if (!append_value(PySequence_Fast_GET_ITEM(v, i), depth + 1, out)) return false;
    }
    out += ']';
    return true;
  }
  if (type == &PyDict_Type) {
    out += '{';
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    bool first = true;
    while (PyDict_Next(v, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return false;
      if (!first) out += ',';
      first = false;
      if (!append_key(key, out) || !append_value(value, depth + 1, out)) return false;
    }
    out += '}';
    return true;
  }
  return false;
}

// A metadata value the stores index, as the exact way holds it; false for
// a list, a dict or another type.
bool indexed_value(PyObject* v, Json& into) {
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyUnicode_Type) {
    auto text = utf8_of(v);
    if (!text) return false;
    into = std::string(*text);
    return true;
  }
  if (v == Py_None) {
    into = nullptr;
    return true;
  }
  if (type == &PyBool_Type) {
    into = v == Py_True;
    return true;
  }
  if (type == &PyFloat_Type) {
    into = PyFloat_AS_DOUBLE(v);
    return true;
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow || (n == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    into = static_cast<int64_t>(n);
    return true;
  }
  return false;
}

// A non-empty exact str.
std::optional<std::string_view> identity(PyObject* v) {
  if (!v || !PyUnicode_CheckExact(v) || PyUnicode_GET_LENGTH(v) == 0) return std::nullopt;
  return utf8_of(v);
}

// The chunk of one element dict; nullopt where the exact way decides.
std::optional<vorn_core::Chunk> read_chunk(PyObject* e, std::string& meta) {
  const codec::ElementKeys& element = codec::element_keys();
  const MetadataKeys& k = metadata_keys();
  const std::optional<codec::PlainElement> plain = codec::plain_element(e);
  if (!plain) return std::nullopt;
  auto [text, structure, md] = *plain;
  auto content = utf8_of(text);
  auto structure_text = structure ? utf8_of(structure) : std::optional(model::UNCATEGORIZED_TEXT);
  if (!content || !structure_text) return std::nullopt;
  // The required fields lead, as the metadata record keeps them.
  meta.clear();
  meta += '{';
  for (PyObject* name : {k.source, k.source_type, k.loaded_datetime}) {
    PyObject* v = PyDict_GetItemWithError(md, name);
    if (!v && PyErr_Occurred()) throw py::error_already_set();
    if (!v || !PyUnicode_CheckExact(v)) return std::nullopt;
    if (meta.size() > 1) meta += ',';
    append_key(name, meta);
    if (!append_value(v, 1, meta)) return std::nullopt;
  }
  vorn_core::ChunkKeys indexed;
  std::optional<std::string_view> chunk_id, file_id;
  bool structure_set = false;
  Py_ssize_t pos = 0;
  PyObject *key, *value;
  while (PyDict_Next(md, &pos, &key, &value)) {
    if (!PyUnicode_CheckExact(key)) return std::nullopt;
    if (is_key(key, k.source) || is_key(key, k.source_type) || is_key(key, k.loaded_datetime)) {
      continue;
    }
    if (is_key(key, k.em_invoker_kwargs)) return std::nullopt;  // the vector indexer sets it
    meta += ',';
    if (!append_key(key, meta)) return std::nullopt;
    if (is_key(key, element.structure)) {
      // An open key of that name takes the element's structure in place.
      append_json_string(*structure_text, false, meta);
      structure_set = true;
      continue;
    }
    if (!append_value(value, 1, meta)) return std::nullopt;
    if (is_key(key, k.chunk_id)) {
      chunk_id = identity(value);
      if (!chunk_id) return std::nullopt;
      indexed.chunk_id = std::string(*chunk_id);
    } else if (is_key(key, k.file_id)) {
      file_id = identity(value);
      if (!file_id) return std::nullopt;
      indexed.file_id = std::string(*file_id);
    } else if (is_key(key, k.order)) {
      if (!indexed_value(value, indexed.order)) return std::nullopt;
    }
  }
  if (!chunk_id || !file_id) return std::nullopt;
  if (!structure_set) {
    meta += ",\"structure\":";
    append_json_string(*structure_text, false, meta);
  }
  meta += '}';
  return vorn_core::Chunk::with_stored_metadata(std::string(*content), std::string(*chunk_id), meta,
                                                std::move(indexed));
}

}  // namespace

indexer::ElementInput read_element_input(py::handle element) {
  std::string meta;
  if (auto chunk = read_chunk(element.ptr(), meta)) {
    std::vector<vorn_core::Chunk> one;
    one.push_back(std::move(*chunk));
    return {indexer::ChunkInput::of(std::move(one))};
  }
  return {indexer::ChunkInput::of(Json::array({to_json(element)}))};
}

indexer::ChunkInput read_chunk_input(py::handle elements) {
  if (PyList_CheckExact(elements.ptr())) {
    const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
    std::vector<vorn_core::Chunk> chunks;
    chunks.reserve(static_cast<size_t>(n));
    std::string meta;
    bool fast = true;
    for (Py_ssize_t i = 0; i < n && fast; ++i) {
      auto chunk = read_chunk(PyList_GET_ITEM(elements.ptr(), i), meta);
      if (chunk) {
        chunks.push_back(std::move(*chunk));
      } else {
        fast = false;
      }
    }
    if (fast) return indexer::ChunkInput::of(std::move(chunks));
  }
  return indexer::ChunkInput::of(to_json(elements));
}

}  // namespace vorn_tessary::py_bind
