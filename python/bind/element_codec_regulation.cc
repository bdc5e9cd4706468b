// The element codec's readers for the regulation stages: the chunker's
// document and the graph data generator's chunk records.
#include "python/bind/element_codec_regulation.h"

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind::codec {

namespace cir = vorn_tessary::chunker::id_regulation;
namespace dr = vorn_tessary::data_generator::regulation;
namespace reg = vorn_tessary::id_regulation;

// Turns a list of Python element dicts into the records of the regulation stages, reading a fixed
// set of metadata keys and sending other shapes through to_json. Both readers take the first
// metadata dict they walk as a guide to where the keys sit in the later ones. Text is viewed in
// the caller's str objects, not copied, so those objects must stay referenced as long as the
// document is used: read_regulation_document puts them in `held`, GraphReader in held_ until
// release.
std::optional<cir::RegulationDocument> read_regulation_document(py::handle elements,
                                                                std::vector<py::object>& held) {
  if (!PyList_Check(elements.ptr())) return std::nullopt;
  struct Keys {
    PyObject* text = PyUnicode_InternFromString("text");
    PyObject* metadata = PyUnicode_InternFromString("metadata");
    std::vector<std::pair<int, PyObject*>> read;  // slot, key
    Keys() {
      auto add = [&](std::string_view key) {
        read.emplace_back(cir::ElementMeta::slot_of(key),
                          PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size())));
        // Interned, the key is the same object as an interned key in the caller's dicts, which
        // lets the hint check below compare pointers.
        PyUnicode_InternInPlace(&read.back().second);
      };
      add(reg::to_string(reg::RegulationParserMetadataKey::STRUCTURE));
      for (reg::RegulationParserMetadataKey key : reg::STRUCTURAL_METADATA_KEYS()) add(reg::to_string(key));
      add("page_number");
      add("coordinates");
    }
  };
  static const Keys* keys = new Keys();  // kept for the life of the process
  const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
  // Checked for the whole list first, so a non-dict anywhere gives nullopt before `held` or the
  // document takes anything.
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (!PyDict_Check(PyList_GET_ITEM(elements.ptr(), i))) return std::nullopt;
  }
  std::vector<Py_ssize_t> hints(keys->read.size(), 0);
  bool hinted = false;
  cir::RegulationDocument doc;
  doc.elements.reserve(static_cast<size_t>(n), static_cast<size_t>(n) * 4);
  held.reserve(static_cast<size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* e = PyList_GET_ITEM(elements.ptr(), i);
    PyObject* metadata = PyDict_GetItemWithError(e, keys->metadata);
    if (!metadata && PyErr_Occurred()) throw py::error_already_set();
    // The first element goes whole even when its metadata is a dict, because doc.first needs all
    // of it; the hints therefore come from a later element.
    if (i == 0 || !metadata || !PyDict_Check(metadata)) {
      Json whole = to_json(e);
      doc.elements.add(whole);
      if (i == 0) doc.first = std::move(whole);
      continue;
    }
    cir::RegulationElement& record = doc.elements.add();
    PyObject* text = PyDict_GetItemWithError(e, keys->text);
    if (!text && PyErr_Occurred()) throw py::error_already_set();
    if (text && PyUnicode_Check(text)) {
      Py_ssize_t size = 0;
      if (const char* utf8 = PyUnicode_AsUTF8AndSize(text, &size)) {
        record.text = std::string_view(utf8, static_cast<size_t>(size));
        held.push_back(py::reinterpret_borrow<py::object>(text));
      } else {
        // An error left set would also make the next lookup of an absent key look like a failure.
        PyErr_Clear();  // lone surrogates: the text as the exact way reads it
        record.text = doc.elements.keep(to_json(text).get<std::string>());
      }
    } else if (text) {
      to_json(text);  // raises for a value that is no JSON value, as the exact way does
    }
    record.metadata.is_map = true;
    if (!hinted) {
      // The metadata dicts of one list mostly share one key order: where
      // the first one holds each key read is where the others are looked
      // at first.
      hinted = true;
      Py_ssize_t pos = 0, at = 0;
      PyObject *k, *v;
      while (PyDict_Next(metadata, &pos, &k, &v)) {
        for (size_t r = 0; r < keys->read.size(); ++r) {
          if (keys->read[r].second == k) hints[r] = at;
        }
        // PyDict_Next moves pos past the entry it returns, so `at` trails by one entry and is the
        // position that yields k again. With no removed entries, a key in fourth place gets hint
        // 3.
        at = pos;
      }
    }
    for (size_t r = 0; r < keys->read.size(); ++r) {
      const auto& [slot, key] = keys->read[r];
      Py_ssize_t pos = hints[r];
      PyObject *k, *value;
      // A wrong hint costs only a lookup: a position past the end stops before k is read, and an
      // absent, moved or equal but not interned key fails the pointer test and is looked up by
      // value. A key the guide dict lacked keeps hint 0.
      if (!PyDict_Next(metadata, &pos, &k, &value) || k != key) {
        value = PyDict_GetItemWithError(metadata, key);
        if (!value && PyErr_Occurred()) throw py::error_already_set();
      }
      // The groupers read an absent key as none, so none values stay out.
      if (value && value != Py_None) doc.elements.set(record, slot, to_json(value));
    }
  }
  return doc;
}

// Index k here is also the index into a chunk's slots and into the hints.
struct GraphReader::Keys {
  PyObject* text = interned("text");
  PyObject* metadata = interned("metadata");
  std::array<PyObject*, dr::kGraphKeys> slots{};
  Keys() {
    for (size_t k = 0; k < dr::kGraphKeys; ++k) {
      slots[k] = interned(std::string(dr::kGraphKeyNames[k]).c_str());
    }
  }
};

dr::GraphDocument GraphReader::read(py::handle elements) {
  dr::GraphDocument doc;
  if (!PyList_Check(elements.ptr())) {
    doc.read_list(doc.keep(to_json(elements)));
    return doc;
  }
  static const Keys* keys = new Keys();  // kept for the life of the process
  const Py_ssize_t n = PyList_GET_SIZE(elements.ptr());
  doc.chunks.reserve(static_cast<size_t>(n));
  std::array<Py_ssize_t, dr::kGraphKeys> hints{};
  bool hinted = false;
  held_.reserve(static_cast<size_t>(n) * 16);
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* e = PyList_GET_ITEM(elements.ptr(), i);
    // A non-dict element gives null with no error set, so it falls to add_json below instead of
    // throwing.
    PyObject* metadata = PyDict_Check(e) ? PyDict_GetItemWithError(e, keys->metadata) : nullptr;
    if (!metadata && PyErr_Occurred()) throw py::error_already_set();
    if (!metadata || !PyDict_Check(metadata)) {
      doc.add_json(doc.keep(to_json(e)));
      continue;
    }
    dr::GraphChunk& chunk = doc.chunks.emplace_back();
    chunk.element.kind = dr::ChunkValue::Kind::map;
    chunk.metadata.kind = dr::ChunkValue::Kind::map;
    PyObject* text = PyDict_GetItemWithError(e, keys->text);
    if (!text && PyErr_Occurred()) throw py::error_already_set();
    if (text) chunk.text = value(doc, text, 0);
    if (!hinted) {
      // The metadata dicts of one list mostly share one key order: where
      // the first one holds each key is where the others are looked at
      // first.
      hinted = true;
      Py_ssize_t pos = 0, at = 0;
      PyObject *k, *v;
      while (PyDict_Next(metadata, &pos, &k, &v)) {
        for (size_t slot = 0; slot < dr::kGraphKeys; ++slot) {
          if (keys->slots[slot] == k) hints[slot] = at;
        }
        at = pos;
      }
    }
    for (size_t slot = 0; slot < dr::kGraphKeys; ++slot) {
      Py_ssize_t pos = hints[slot];
      PyObject *k, *v;
      if (!PyDict_Next(metadata, &pos, &k, &v) || k != keys->slots[slot]) {
        v = PyDict_GetItemWithError(metadata, keys->slots[slot]);
        if (!v && PyErr_Occurred()) throw py::error_already_set();
      }
      // A None is stored as a null value here; only an absent key leaves its slot untouched.
      if (v) chunk.slots[slot] = value(doc, v, 0);
    }
  }
  return doc;
}

// Gives back one reference for each hold call, so an object held twice is dropped twice. Needs the
// GIL, and must come after the last use of text the document views in these objects.
void GraphReader::release() {
  for (PyObject* o : held_) Py_DECREF(o);
  held_.clear();
}

const void* GraphReader::hold(PyObject* o) {
  held_.push_back(Py_NewRef(o));
  return o;
}

// The JSON goes to doc.keep before it is read, and v itself is not held on this path.
dr::ChunkValue GraphReader::through_json(dr::GraphDocument& doc, PyObject* v, int depth) {
  return doc.read(doc.keep(to_json(v, depth)));
}

// Exact type checks send subclasses of str, int, float, list and dict through JSON. Containers
// recurse with depth + 1, so a list inside a top-level list is read at depth 1, and one met at
// kMaxDepth goes through JSON too.
dr::ChunkValue GraphReader::value(dr::GraphDocument& doc, PyObject* v, int depth) {
  using K = dr::ChunkValue::Kind;
  dr::ChunkValue out;
  if (v == Py_None) {
    out.kind = K::null;
  } else if (v == Py_True || v == Py_False) {
    out.kind = K::boolean;
    out.boolean = v == Py_True;
  } else if (PyUnicode_CheckExact(v)) {
    std::optional<std::string_view> text = utf8_of(v);
    if (!text) return through_json(doc, v, depth);
    out.kind = K::text;
    out.text = *text;
  } else if (PyLong_CheckExact(v)) {
    int overflow = 0;
    const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
    // An int outside 64 bits, such as 2**63, sets overflow. A plain -1 is a valid value as well as
    // the error mark, so the next check asks for a pending error.
    if (overflow != 0) return through_json(doc, v, depth);
    if (n == -1 && PyErr_Occurred()) throw py::error_already_set();
    out.kind = K::integer;
    out.integer = n;
  } else if (PyFloat_CheckExact(v)) {
    out.kind = K::real;
    out.real = PyFloat_AS_DOUBLE(v);
  } else if (PyList_CheckExact(v) && depth < kMaxDepth) {
    const Py_ssize_t n = PyList_GET_SIZE(v);
    // Nested calls ask doc for further spans while this one is being filled, so spans already
    // given out must stay in place.
    std::span<dr::ChunkValue> items = doc.values(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i)
      items[static_cast<size_t>(i)] = value(doc, PyList_GET_ITEM(v, i), depth + 1);
    out.kind = K::list;
    out.items = items;
    return out;  // written anew, as the exact way does
  } else if (PyDict_CheckExact(v) && depth < kMaxDepth) {
    std::span<dr::ChunkEntry> entries = doc.entries(static_cast<size_t>(PyDict_GET_SIZE(v)));
    Py_ssize_t pos = 0;
    PyObject *key, *item;
    size_t i = 0;
    while (PyDict_Next(v, &pos, &key, &item)) {
      std::optional<std::string_view> name = PyUnicode_CheckExact(key) ? utf8_of(key) : std::nullopt;
      // One key that is not an exact str with UTF-8 text sends the whole dict through JSON,
      // leaving the entries filled so far unused. The size test keeps writes inside the span.
      if (!name || i >= entries.size()) return through_json(doc, v, depth);
      // The entry's name views the key's own buffer, so the key needs a reference as much as the
      // value does.
      hold(key);
      entries[i].key = *name;
      entries[i].value = value(doc, item, depth + 1);
      ++i;
    }
    out.kind = K::map;
    out.entries = entries.first(i);
    return out;  // written anew, as the exact way does
  } else {
    return through_json(doc, v, depth);
  }
  // Only scalars read directly get here. The reference keeps out.text valid, and origin points to
  // the caller's own object.
  out.origin = hold(v);
  return out;
}

}  // namespace vorn_tessary::py_bind::codec
