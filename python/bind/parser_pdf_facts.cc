#include "python/bind/parser_pdf_facts.h"

#include <array>
#include <tuple>
#include <typeinfo>
#include <utility>

#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind {
namespace {

using parser::document::PDFFacts;
using Kind = PDFFacts::Kind;

// The metadata keys the facts need: the required fields (checked as a
// record checks them) and the values the passes read.
enum Key : int8_t {
  kSource, kSourceType, kLoadedDatetime,
  kFontFamily, kFontSize, kCoordinates, kPageNumber, kLayoutHeight, kRole, kClassName,
  kKeys,
  kUnread = -1,    // a key the passes do not read
  kUnusable = -2,  // no exact str with UTF-8 text: the records decide
};
constexpr size_t kFields = 3;
constexpr std::string_view kKeyNames[kKeys] = {"source", "source_type", "loaded_datetime",
                                               "font_family", "font_size", "coordinates",
                                               "page_number", "layout_height", "role", "class_name"};

// A number as the records read it: an exact int within 64 bits or an
// exact float, its Json in `json` when given.
bool number_of(PyObject* v, double& out, Json* json = nullptr) {
  if (PyFloat_CheckExact(v)) {
    out = PyFloat_AS_DOUBLE(v);
    if (json) *json = out;
    return true;
  }
  if (!PyLong_CheckExact(v)) return false;
  int overflow = 0;
  const long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
  if (overflow || (n == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return false;
  }
  out = static_cast<double>(n);
  if (json) *json = static_cast<int64_t>(n);
  return true;
}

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

// Reads a list's facts, holding each element's text and metadata dict
// for the writer, with the metadata's dump where it is made in the same
// walk.
class FactsReader {
 public:
  FactsReader() = default;
  FactsReader(const FactsReader&) = delete;
  FactsReader& operator=(const FactsReader&) = delete;
  ~FactsReader() {
    if (!held_.empty()) require_gil("FactsReader::~FactsReader");
    for (const Held& h : held_) {
      Py_DECREF(h.text);
      Py_DECREF(h.metadata);
      Py_XDECREF(h.dumped);
    }
  }

  // False for a list the records must read.
  bool read(PyObject* list) {
    const Py_ssize_t n = PyList_GET_SIZE(list);
    facts.elements.reserve(static_cast<size_t>(n));
    held_.reserve(static_cast<size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!read_element(PyList_GET_ITEM(list, i))) return false;
    }
    return true;
  }

  struct Held {
    PyObject* text;
    PyObject* metadata;
    // dump_metadata(metadata, true) made while it was read, or null
    // where the writer dumps it.
    PyObject* dumped;
  };
  std::vector<Held>& held() { return held_; }

  PDFFacts facts;

 private:
  bool read_element(PyObject* item) {
    const std::optional<codec::PlainElement> plain = codec::plain_element(item);
    if (!plain) return false;
    auto [text, structure, md] = *plain;
    if (has_surrogate(text)) return false;
    PDFFacts::Element& f = facts.elements.emplace_back();
    f.text_length = static_cast<size_t>(PyUnicode_GET_LENGTH(text));
    if (!structure) {
      f.structure = model::UNCATEGORIZED_TEXT;
    } else if (structure == last_structure_) {
      f.structure = last_structure_text_;
    } else {
      auto utf8 = codec::utf8_of(structure);
      if (!utf8) return false;
      f.structure = last_structure_text_ = facts.keep(*utf8);
      last_structure_ = structure;
    }

    // The dump is dump_metadata's own in-order way: the dict copied whole,
    // then each list or dict that is not plain JSON already replaced by its
    // copy in place, which keeps the keys and their order; plain ones stay
    // the caller's objects, as the text parser leaves them. The copy holds
    // the caller's values, so the walk over it reads them too. Where the
    // dump needs more (keys out of the dump's order) the writer makes it.
    py::object dumped = py::reinterpret_steal<py::object>(PyDict_Copy(md));
    if (!dumped) throw py::error_already_set();
    bool dumps = true;
    std::array<PyObject*, kKeys> values{};
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    for (size_t slot = 0; PyDict_Next(dumped.ptr(), &pos, &key, &value); ++slot) {
      const int8_t k = key_at(slot, key);
      if (k == kUnusable) return false;
      if (k >= 0) values[static_cast<size_t>(k)] = value;  // md holds it too
      if (slot < kFields && k != static_cast<int8_t>(slot)) dumps = false;
      if (!dumps || is_scalar(value) || is_plain_value(value, codec::kValueDepth)) continue;
      PyObject* copy = exact_plain_value(value, codec::kValueDepth);
      if (!copy || PyDict_SetItem(dumped.ptr(), key, copy) < 0) {
        PyErr_Clear();
        dumps = false;
      }
      Py_XDECREF(copy);
    }
    for (size_t k = 0; k < kFields; ++k) {
      if (!values[k] || !field_text(k, values[k])) return false;
    }
    if (!read_style(values[kFontFamily], values[kFontSize], f)) return false;
    if (!read_position(values[kCoordinates], f)) return false;
    if (!read_number(values[kPageNumber], f.page, f.page_value)) return false;
    if (!read_number(values[kLayoutHeight], f.height, f.height_value)) return false;
    if (!read_label(values[kRole], &PDFFacts::role_structure, f.role, f.role_structure)) return false;
    if (!read_label(values[kClassName], &PDFFacts::class_structure, f.class_name, f.class_structure)) {
      return false;
    }
    held_.push_back({Py_NewRef(text), Py_NewRef(md), dumps ? dumped.release().ptr() : nullptr});
    return true;
  }

  // The key at `slot` of a metadata dict: the dicts of one list mostly
  // hold the same key objects in the same places.
  int8_t key_at(size_t slot, PyObject* key) {
    if (slot < slots_.size() && slots_[slot].first == key) return slots_[slot].second;
    int8_t k = kUnusable;
    if (PyUnicode_CheckExact(key)) {
      if (auto text = codec::utf8_of(key)) {
        k = kUnread;
        for (int8_t i = 0; i < kKeys; ++i) {
          if (kKeyNames[static_cast<size_t>(i)] == *text) k = i;
        }
      }
    }
    // Key objects stay alive while the list is read: nothing runs that
    // could drop them.
    if (slot >= slots_.size()) slots_.resize(slot + 1, {nullptr, kUnusable});
    slots_[slot] = {key, k};
    return k;
  }

  // A required field: a str with UTF-8 text (the same objects repeat).
  bool field_text(size_t k, PyObject* value) {
    if (value == fields_seen_[k]) return true;
    if (!PyUnicode_CheckExact(value) || !codec::utf8_of(value)) return false;
    fields_seen_[k] = value;
    return true;
  }

  bool read_style(PyObject* family, PyObject* size, PDFFacts::Element& f) {
    f.null_style = (!family || family == Py_None) && (!size || size == Py_None);
    // Neighbouring elements mostly share their style: the same family
    // object and a size of the same value and type.
    double size_value = 0;
    const bool size_number = size && size != Py_None && number_of(size, size_value);
    if (have_style_ && family == last_family_ &&
        (size == last_size_ || (size_number && last_size_number_ && size_value == last_size_value_ &&
                                Py_TYPE(size) == Py_TYPE(last_size_)))) {
      f.style = last_style_;
      return true;
    }
    Json family_json = "";
    if (family == Py_None) {
      family_json = nullptr;
    } else if (family) {
      if (!PyUnicode_CheckExact(family)) return false;
      auto text = codec::utf8_of(family);
      if (!text) return false;
      family_json = std::string(*text);
    }
    Json size_json = 0;
    if (size == Py_None) {
      size_json = nullptr;
    } else if (size && !number_of(size, size_value, &size_json)) {
      return false;
    }
    f.style = last_style_ = facts.style_id(family_json, size_json);
    last_family_ = family;
    last_size_ = size;
    last_size_number_ = size_number;
    last_size_value_ = size_value;
    have_style_ = true;
    return true;
  }

  // Absent, null or an empty list: no position; a list of at least four
  // items whose third and fourth are numbers: its line position.
  static bool read_position(PyObject* coords, PDFFacts::Element& f) {
    if (!coords || coords == Py_None) return true;
    if (!PyList_CheckExact(coords)) return false;
    const Py_ssize_t n = PyList_GET_SIZE(coords);
    if (n == 0) return true;
    if (n < 4 || !number_of(PyList_GET_ITEM(coords, 2), f.pair.bottom) ||
        !number_of(PyList_GET_ITEM(coords, 3), f.pair.top)) {
      return false;
    }
    f.position = Kind::kValue;
    return true;
  }

  static bool read_number(PyObject* v, Kind& kind, double& out) {
    if (!v) return true;
    if (v == Py_None) {
      kind = Kind::kNull;
      return true;
    }
    if (!number_of(v, out)) return false;
    kind = Kind::kValue;
    return true;
  }

  // A text label as the structure its map gives; null and numbers map to
  // none; anything else the records decide.
  static bool read_label(PyObject* v, std::string_view (*structure)(std::string_view), Kind& kind,
                         std::string_view& out) {
    if (!v) return true;
    double unused;
    if (PyUnicode_CheckExact(v)) {
      auto text = codec::utf8_of(v);
      if (!text) return false;
      out = structure(*text);
    } else if (v != Py_None && v != Py_True && v != Py_False && !number_of(v, unused)) {
      return false;
    }
    kind = Kind::kValue;
    return true;
  }

  std::vector<Held> held_;
  std::vector<std::pair<PyObject*, int8_t>> slots_;
  std::array<PyObject*, kFields> fields_seen_{};
  PyObject* last_structure_ = nullptr;
  std::string_view last_structure_text_;
  bool have_style_ = false;
  PyObject* last_family_ = nullptr;
  PyObject* last_size_ = nullptr;
  bool last_size_number_ = false;
  double last_size_value_ = 0;
  uint32_t last_style_ = 0;
};

// The parsed list: a new dict per element, {"text": the caller's text,
// "structure", "metadata": a new dict of the caller's values}.
py::object write_facts(FactsReader& reader) {
  const codec::ElementKeys& k = codec::element_keys();
  auto& held = reader.held();
  const auto& facts = reader.facts.elements;
  GcPause pause;
  py::list out(static_cast<py::ssize_t>(held.size()));
  PyValueBuilder values;
  // The structures' strings, by the text the facts view.
  std::vector<std::pair<const char*, PyObject*>> structures;
  auto structure_of = [&](std::string_view s) -> PyObject* {
    for (const auto& [data, object] : structures) {
      if (data == s.data()) return Py_NewRef(object);
    }
    PyObject* o = values.shared(s);
    if (o) structures.emplace_back(s.data(), o);  // the list holds one reference below
    return Py_XNewRef(o);
  };
  struct Drop {
    std::vector<std::pair<const char*, PyObject*>>& list;
    ~Drop() {
      for (auto& [data, object] : list) Py_DECREF(object);
    }
  } drop{structures};
  for (size_t i = 0; i < held.size(); ++i) {
    if (values.interrupted()) throw py::error_already_set();
    py::object d = py::reinterpret_steal<py::object>(_PyDict_NewPresized(3));
    if (!d || PyDict_SetItem(d.ptr(), k.text, held[i].text) < 0) throw py::error_already_set();
    py::object structure = py::reinterpret_steal<py::object>(structure_of(facts[i].structure));
    if (!structure || PyDict_SetItem(d.ptr(), k.structure, structure.ptr()) < 0) throw py::error_already_set();
    py::object md = py::reinterpret_steal<py::object>(
        held[i].dumped ? std::exchange(held[i].dumped, nullptr) : dump_metadata(held[i].metadata, true));
    if (!md || PyDict_SetItem(d.ptr(), k.metadata, md.ptr()) < 0) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), d.release().ptr());
  }
  return out;
}

}  // namespace

bool is_pdf_parser(const parser::BaseParser* parser) {
  return parser && typeid(*parser) == typeid(parser::document::PDFParser);
}

std::optional<py::object> parse_pdf_facts(py::handle elements, const py::kwargs& options,
                                          const SplitOptions& split, const FactsParse& parse) {
  require_gil("parse_pdf_facts");
  if (!PyList_CheckExact(elements.ptr())) return std::nullopt;
  FactsReader reader;
  Json opts;
  parser::OptionFunctions functions;
  {
    // The dumps the reader makes hold no cycles: the collector is paused
    // while they are made, and again while the answer's dicts are made.
    GcPause pause;
    if (!reader.read(elements.ptr())) return std::nullopt;
    std::tie(opts, functions) = split(options);
  }
  run_native([&] { parse(reader.facts, opts, functions); });
  return write_facts(reader);
}

}  // namespace vorn_tessary::py_bind
