// Builds Python objects straight from JSON text (no intermediate Json tree),
// for reading large element files. Needs the GIL.
#pragma once
#include <string>
#include <unordered_map>

#include "python/bind/common.h"
#include "vorn_tessary/utils/json_reader.h"

namespace vorn_tessary::py_bind {

// JsonReader drives this class: it asks for a Value per JSON value and hands finished ones to push
// or set.
class PyObjectBuilder {
 public:
  // An owned reference.
  class Value {
   public:
    Value() = default;
    // Takes over a new reference. Null means the Python call that made it failed, and its pending
    // error is thrown as a C++ exception.
    explicit Value(PyObject* o) : o_(o) {
      if (!o_) throw py::error_already_set();
    }
    Value(Value&& other) noexcept : o_(other.o_) { other.o_ = nullptr; }
    // After the swap the old object belongs to `other` and is released when that one is destroyed.
    Value& operator=(Value&& other) noexcept {
      std::swap(o_, other.o_);
      return *this;
    }
    // Null after a move or release, hence the X form.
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
    // The map owns one reference per key; dicts built with a key hold their own.
    for (auto& [k, v] : keys_) Py_DECREF(v);
  }

  Value null() { return Value(Py_NewRef(Py_None)); }
  Value boolean(bool v) { return Value(Py_NewRef(v ? Py_True : Py_False)); }
  Value integer(int64_t v) { return Value(PyLong_FromLongLong(v)); }
  Value unsigned_integer(uint64_t v) { return Value(PyLong_FromUnsignedLongLong(v)); }
  Value floating(double v) { return Value(PyFloat_FromDouble(v)); }
  // surrogatepass accepts a lone surrogate, such as U+D800 written as the bytes ED A0 80, which
  // strict decoding refuses.
  Value string(std::string_view v) {
    return Value(PyUnicode_DecodeUTF8(v.data(), static_cast<Py_ssize_t>(v.size()), "surrogatepass"));
  }
  Value array() { return Value(PyList_New(0)); }
  void push(Value& array, Value&& v) {
    // The list adds its own reference, so `v` still releases the one it holds.
    if (PyList_Append(array.get(), v.get()) != 0) throw py::error_already_set();
  }
  Value object() { return Value(PyDict_New()); }
  void set(Value& object, std::string&& key, Value&& v) {
    // Keys repeat across the elements of a file: decode each once.
    auto it = keys_.find(key);
    if (it == keys_.end()) {
      PyObject* k = PyUnicode_DecodeUTF8(key.data(), static_cast<Py_ssize_t>(key.size()),
                                         "surrogatepass");
      if (!k) throw py::error_already_set();
      it = keys_.emplace(std::move(key), k).first;
    }
    // A repeated key overwrites the earlier value: {"a": 1, "a": 2} gives {"a": 2}.
    if (PyDict_SetItem(object.get(), it->second, v.get()) != 0) throw py::error_already_set();
  }

 private:
  std::unordered_map<std::string, PyObject*> keys_;
};

// Python objects parsed from JSON text by Python's json rules.
inline py::object parse_json_to_python(std::string_view text) {
  PyObjectBuilder builder;
  PyObjectBuilder::Value v =
      JsonReader<PyObjectBuilder>(text, builder).parse_document();
  return py::reinterpret_steal<py::object>(v.release());
}

}  // namespace vorn_tessary::py_bind
