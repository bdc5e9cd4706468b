/*
 * Turns JSON text into Python objects by two routes. read_json_text first lets parse_fast run
 * simdjson, whose tree DomBuilder copies into Python values. If simdjson refuses the text or
 * DomBuilder throws Fallback, the same bytes go through checked_utf8 to parse_exact, where
 * JsonReader feeds PyObjectBuilder. read_json_document joins at DomBuilder with a tree the caller
 * has parsed, and returns nullopt where a Fallback was thrown. Python errors raised while building
 * are not a Fallback and go straight to the caller.
 */
#include "python/bind/json_codec.h"

#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>

#include <simdjson.h>

#include "vorn_tessary/base/json_reader.h"
#include "vorn_tessary/utils/file_utils.h"

namespace vorn_tessary::py_bind {

// Named, not anonymous: the binding files are compiled in batches.
namespace json_text {

// Serves the exact route only. Value holds the sole reference to an object under construction, so
// an exception in mid-document releases the unfinished parts as the reader's frames unwind.
class PyObjectBuilder {
 public:
  // An owned reference.
  class Value {
   public:
    Value() = default;
    explicit Value(PyObject* o) : o_(o) {
      if (!o_) throw py::error_already_set();
    }
    Value(Value&& other) noexcept : o_(other.o_) { other.o_ = nullptr; }
    Value& operator=(Value&& other) noexcept {
      std::swap(o_, other.o_);
      return *this;
    }
    ~Value() { Py_XDECREF(o_); }
    PyObject* get() const { return o_; }
    PyObject* release() {
      PyObject* o = o_;
      o_ = nullptr;
      return o;
    }

   private:
    PyObject* o_ = nullptr;
  };

  ~PyObjectBuilder() {
    for (auto& [k, v] : keys_) Py_DECREF(v);
  }

  Value null() { return Value(Py_NewRef(Py_None)); }
  Value boolean(bool v) { return Value(Py_NewRef(v ? Py_True : Py_False)); }
  Value integer(int64_t v) { return Value(PyLong_FromLongLong(v)); }
  Value unsigned_integer(uint64_t v) { return Value(PyLong_FromUnsignedLongLong(v)); }
  // For integers that fit neither 64-bit form, such as 18446744073709551616, one more than the
  // largest uint64_t.
  Value big_integer(std::string_view digits) { return Value(py_big_integer(digits)); }
  Value floating(double v) { return Value(PyFloat_FromDouble(v)); }
  Value string(std::string_view v) {
    return Value(PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "surrogatepass"));
  }
  Value array() { return Value(PyList_New(0)); }
  void push(Value& array, Value&& v) {
    if (PyList_Append(array.get(), v.get()) != 0) throw py::error_already_set();
  }
  Value object() { return Value(PyDict_New()); }
  void set(Value& object, std::string&& key, Value&& v) {
    // Keys repeat across the elements of a file: decode each once.
    auto it = keys_.find(key);
    if (it == keys_.end()) {
      PyObject* k = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()), "surrogatepass");
      if (!k) throw py::error_already_set();
      // The key is moved only after it has been decoded, and from here the map owns `k` until the
      // builder is destroyed.
      it = keys_.emplace(std::move(key), k).first;
    }
    if (PyDict_SetItem(object.get(), it->second, v.get()) != 0) throw py::error_already_set();
  }

 private:
  std::unordered_map<std::string, PyObject*> keys_;
};

// Thrown when the fast parser cannot answer: the exact reader decides.
struct Fallback {};

class DomBuilder {
 public:
  // Returns a new reference or throws, never null. The root has depth 0 and members one more than
  // their container; only containers are tested against kMaxJsonDepth, so a scalar may sit one
  // level below the deepest container.
  PyObject* build(simdjson::dom::element e, int depth) {
    switch (e.type()) {
      case simdjson::dom::element_type::ARRAY: {
        if (depth >= kMaxJsonDepth) throw Fallback{};
        simdjson::dom::array a = e.get_array().value_unsafe();
        PyObject* list = PyList_New(static_cast<Py_ssize_t>(a.size()));
        if (!list) throw py::error_already_set();
        Py_ssize_t i = 0;
        for (simdjson::dom::element item : a) {
          PyObject* o = build_or_drop(item, depth + 1, list);
          PyList_SET_ITEM(list, i++, o);
        }
        return list;
      }
      case simdjson::dom::element_type::OBJECT: {
        if (depth >= kMaxJsonDepth) throw Fallback{};
        simdjson::dom::object obj = e.get_object().value_unsafe();
        // The size is only a hint for the allocation: with repeated keys the dict ends up smaller.
        PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(obj.size()));
        if (!dict) throw py::error_already_set();
        for (simdjson::dom::key_value_pair field : obj) {
          PyObject* value = build_or_drop(field.value, depth + 1, dict);
          if (!keys_.set_item(dict, field.key, value)) {
            // This failure happens outside build_or_drop, so the dict is released by hand.
            Py_DECREF(dict);
            throw py::error_already_set();
          }
        }
        return dict;
      }
      case simdjson::dom::element_type::INT64:
        return checked(PyLong_FromLongLong(e.get_int64().value_unsafe()));
      case simdjson::dom::element_type::UINT64:
        // simdjson reports an integer as unsigned only when it is too large for int64_t, from
        // 9223372036854775808 up.
        return checked(PyLong_FromUnsignedLongLong(e.get_uint64().value_unsafe()));
      case simdjson::dom::element_type::DOUBLE:
        return checked(PyFloat_FromDouble(e.get_double().value_unsafe()));
      case simdjson::dom::element_type::STRING: {
        std::string_view v = e.get_string().value_unsafe();
        // Strict decoding is enough here, since simdjson has already validated the text as UTF-8.
        return checked(PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), nullptr));
      }
      case simdjson::dom::element_type::BOOL:
        return Py_NewRef(e.get_bool().value_unsafe() ? Py_True : Py_False);
      case simdjson::dom::element_type::NULL_VALUE:
        return Py_NewRef(Py_None);
    }
    // Reached only for an element type the switch does not name.
    throw Fallback{};
  }

 private:
  static PyObject* checked(PyObject* o) {
    if (!o) throw py::error_already_set();
    return o;
  }
  // Builds a member of `container`, which is dropped if that fails.
  PyObject* build_or_drop(simdjson::dom::element e, int depth, PyObject* container) {
    // Catches Fallback and Python errors alike. Each level drops its own container and rethrows,
    // so a failure inside [[...]] releases the inner list, then the outer one.
    try {
      return build(e, depth);
    } catch (...) {
      Py_DECREF(container);
      throw;
    }
  }

  PyValueBuilder keys_;  // one Python string per distinct key
};

// The exact reader's answer (a value, or Python's error for the text).
py::object parse_exact(std::string_view text) {
  // Declared first and so destroyed last, after the builder has released its keys.
  GcPause pause;
  PyObjectBuilder builder;
  PyObjectBuilder::Value v = JsonReader<PyObjectBuilder>(text, builder).parse_document();
  return py::reinterpret_steal<py::object>(v.release());
}

// The fast parser's answer over `padded` (which has simdjson's padding past
// its end), or nullopt where only the exact reader can answer. A success
// also means the whole text is UTF-8.
std::optional<py::object> parse_fast(const std::string& padded) {
  // simdjson skips a byte-order mark, which Python refuses: the exact reader
  // gives that error.
  if (std::string_view(padded).substr(0, 3) == "\xEF\xBB\xBF") return std::nullopt;
  // The parser owns the tree that `root` points into, so it must live until the build is finished.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  // simdjson checks the string's spare capacity and copies the text only when its padding does not
  // fit there.
  if (parser.parse(padded).get(root) != simdjson::SUCCESS) return std::nullopt;
  GcPause pause;
  try {
    return py::reinterpret_steal<py::object>(DomBuilder().build(root, 0));
  } catch (const Fallback&) {
    return std::nullopt;
  }
}

}  // namespace json_text

const size_t kJsonTextPadding = simdjson::SIMDJSON_PADDING;

// The parser behind `root` must stay alive and must not parse anything else during this call.
// There is no text here to read again, so the caller has to act on nullopt.
std::optional<py::object> read_json_document(const simdjson::dom::element& root) {
  GcPause pause;
  try {
    return py::reinterpret_steal<py::object>(json_text::DomBuilder().build(root, 0));
  } catch (const json_text::Fallback&) {
    return std::nullopt;
  }
}

py::object read_json_text(std::string bytes) {
  require_gil("read_json_text");
  if (auto fast = json_text::parse_fast(bytes)) return std::move(*fast);
  // parse_fast left the bytes unchanged. Checking them before parse_exact makes bad UTF-8 raise
  // its decoding error ahead of any JSON error.
  bytes = checked_utf8(std::move(bytes));
  return json_text::parse_exact(bytes);
}

}  // namespace vorn_tessary::py_bind
