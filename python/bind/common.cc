#include "python/bind/common.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "vorn_core/exceptions.h"
#include "vorn_core/schema.h"
#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {
namespace {

constexpr int kMaxDepth = 1000;

std::string key_text(PyObject* key) {
  if (PyUnicode_Check(key)) {
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (!s) throw py::error_already_set();
    return std::string(s, n);
  }
  if (key == Py_True) return "true";
  if (key == Py_False) return "false";
  if (key == Py_None) return "null";
  if (PyLong_Check(key)) return py::str(key).cast<std::string>();
  if (PyFloat_Check(key)) return float_repr(PyFloat_AS_DOUBLE(key));
  throw TypeError(std::string("keys must be str, int, float, bool or None, not ") + Py_TYPE(key)->tp_name);
}

std::string str_utf8(PyObject* obj) {
  Py_ssize_t n;
  const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
  if (s) return std::string(s, n);
  // Lone surrogates have no UTF-8 form; keep them as their three-byte form.
  PyErr_Clear();
  py::object bytes =
      py::reinterpret_steal<py::object>(PyUnicode_AsEncodedString(obj, "utf-8", "surrogatepass"));
  if (!bytes) throw py::error_already_set();
  return std::string(PyBytes_AS_STRING(bytes.ptr()), PyBytes_GET_SIZE(bytes.ptr()));
}

// The text of an os.PathLike path: os.fspath, then os.fsdecode for bytes.
std::string path_text(PyObject* obj) {
  py::object path = py::reinterpret_steal<py::object>(PyOS_FSPath(obj));
  if (!path) throw py::error_already_set();
  if (PyBytes_Check(path.ptr())) {
    path = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path.ptr()), PyBytes_GET_SIZE(path.ptr())));
    if (!path) throw py::error_already_set();
  }
  return str_utf8(path.ptr());
}

Json convert(PyObject* obj, int depth, bool paths = false) {
  // Exact types first: they are nearly every value that crosses.
  PyTypeObject* type = Py_TYPE(obj);
  if (type == &PyUnicode_Type) return str_utf8(obj);
  if (obj == Py_None) return nullptr;
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (type == &PyFloat_Type) return PyFloat_AS_DOUBLE(obj);
  if (PyUnicode_Check(obj)) return str_utf8(obj);
  if (PyLong_Check(obj)) {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (!overflow) return static_cast<int64_t>(v);
    if (overflow > 0) {
      unsigned long long u = PyLong_AsUnsignedLongLong(obj);
      if (!PyErr_Occurred()) return static_cast<uint64_t>(u);
      PyErr_Clear();
    }
    // Beyond 64 bits: the exact decimal text (int's own repr, so a
    // subclass's __repr__ does not leak in).
    py::object text = py::reinterpret_steal<py::object>(PyLong_Type.tp_repr(obj));
    if (!text) throw py::error_already_set();
    return big_integer(str_utf8(text.ptr()));
  }
  if (PyFloat_Check(obj)) return PyFloat_AS_DOUBLE(obj);
  if (depth >= kMaxDepth) {
    throw RecursionError("maximum recursion depth exceeded while encoding a JSON object");
  }
  if (PyDict_Check(obj)) {
    Json out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(static_cast<size_t>(PyDict_GET_SIZE(obj)));
    // Text keys of one dict are distinct and append; a key of another type
    // may repeat one as text ({1: .., "1": ..}) and goes through lookup.
    bool distinct = true;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(obj, &pos, &key, &value)) {
      if (distinct && PyUnicode_Check(key)) {
        std::string k = str_utf8(key);
        members.push_back({std::move(k), convert(value, depth + 1, paths)});
      } else {
        distinct = false;
        std::string k = key_text(key);
        members[std::move(k)] = convert(value, depth + 1, paths);
      }
    }
    return out;
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) {
    Json out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(obj);
    items.reserve(static_cast<size_t>(n));
    // A list may change while a value of it converts (a caller's __str__
    // of a key, say): read the length and the item afresh each step.
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(obj); ++i) {
      items.push_back(convert(PySequence_Fast_GET_ITEM(obj, i), depth + 1, paths));
    }
    return out;
  }
  py::handle h(obj);
  if (is_metadata(h)) return record_json(h);
  if (is_element(h)) return element_record_json(h);
  if (py::isinstance<vorn_core::Chunk>(h)) {
    const auto& c = h.cast<const vorn_core::Chunk&>();
    return Json{{"content", c.content}, {"metadata", c.metadata_tree()}, {"id", c.id}};
  }
  if (paths && PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__fspath__")) {
    return path_text(obj);
  }
  throw TypeError(std::string("Object of type ") + Py_TYPE(obj)->tp_name + " is not JSON serializable");
}

// plain_value's walk over values of exact types, where no caller's code can
// run: a new reference; nullptr with no error set where another type (or
// depth) needs the Json route; nullptr with an error set when out of memory.
PyObject* copy_plain(PyObject* v, int depth) {
  if (is_scalar(v)) return Py_NewRef(v);
  PyTypeObject* type = Py_TYPE(v);
  if (depth >= kMaxDepth) return nullptr;
  if (type == &PyList_Type || type == &PyTuple_Type) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(v);
    PyObject** items = PySequence_Fast_ITEMS(v);
    PyObject* out = PyList_New(n);
    if (!out) return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
      // Most items are numbers and texts: shared without a call.
      PyObject* item = is_scalar(items[i]) ? Py_NewRef(items[i]) : copy_plain(items[i], depth + 1);
      if (!item) {
        Py_DECREF(out);
        return nullptr;
      }
      PyList_SET_ITEM(out, i, item);
    }
    return out;
  }
  if (type == &PyDict_Type) {
    PyObject* out = _PyDict_NewPresized(PyDict_GET_SIZE(v));
    if (!out) return nullptr;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(v, &pos, &key, &value)) {
      PyObject* item = PyUnicode_CheckExact(key) ? copy_plain(value, depth + 1) : nullptr;
      if (!item || PyDict_SetItem(out, key, item) < 0) {
        Py_XDECREF(item);
        Py_DECREF(out);
        return nullptr;
      }
      Py_DECREF(item);
    }
    return out;
  }
  return nullptr;
}

// Whether copy_plain's copy of `v` would equal `v` in every type: exact
// scalars, lists and dicts with str keys, within the depth.
bool already_plain(PyObject* v, int depth) {
  PyTypeObject* type = Py_TYPE(v);
  if (type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type || v == Py_None ||
      type == &PyBool_Type) {
    return true;
  }
  if (depth >= kMaxDepth) return false;
  if (type == &PyList_Type) {
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
      if (!already_plain(PyList_GET_ITEM(v, i), depth + 1)) return false;
    }
    return true;
  }
  if (type == &PyDict_Type) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(v, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key) || !already_plain(value, depth + 1)) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool is_plain_value(py::handle value, int depth) { return already_plain(value.ptr(), depth); }

PyObject* exact_plain_value(PyObject* value, int depth) {
  require_gil("exact_plain_value");
  PyObject* copy = copy_plain(value, depth);
  if (!copy) PyErr_Clear();
  return copy;
}

py::object plain_value(py::handle value, int depth) {
  require_gil("plain_value");
  if (PyObject* copy = copy_plain(value.ptr(), depth)) return py::reinterpret_steal<py::object>(copy);
  if (PyErr_Occurred()) throw py::error_already_set();
  PyValueBuilder builder;
  return builder.build(convert(value.ptr(), depth));
}

Json to_json(py::handle obj) {
  require_gil("to_json");
  return convert(obj.ptr(), 0);
}
Json to_json(py::handle obj, int depth) {
  require_gil("to_json");
  return convert(obj.ptr(), depth);
}

Json to_json(const py::kwargs& kwargs) { return options_json(kwargs); }

Json options_json(py::handle options) {
  require_gil("options_json");
  if (!options) return Json::object();
  return convert(options.ptr(), 0, true);
}

py::object from_json(const Json& value) {
  require_gil("from_json");
  std::optional<GcPause> pause;
  // The values hold no cycles; a large list would otherwise trigger
  // collection after collection while it is built.
  if (value.is_structured() && value.size() > 16) pause.emplace();
  PyValueBuilder builder;
  return builder.build(value);
}

py::object from_json(Json&& value) {
  require_gil("from_json");
  if (!value.is_array() || value.size() <= 16) return from_json(static_cast<const Json&>(value));
  GcPause pause;
  PyValueBuilder builder;
  auto& items = value.get_ref<Json::array_t&>();
  return builder.build_consuming(items.data(), items.size());
}

PyObject* py_big_integer(std::string_view digits) {
  const std::string text(digits);
  return PyLong_FromString(text.c_str(), nullptr, 10);
}

namespace {
// The pauses running now, on every thread, and whether the collector ran
// before the first; both under the GIL.
int g_gc_pauses = 0;
bool g_gc_was_enabled = false;
}  // namespace

GcPause::GcPause() {
  if (g_gc_pauses++ == 0) g_gc_was_enabled = PyGC_Disable() != 0;
}
GcPause::~GcPause() {
  if (--g_gc_pauses == 0 && g_gc_was_enabled) PyGC_Enable();
}

std::vector<PyValueBuilder::Slot>& PyValueBuilder::slots() {
  static auto* cache = new std::vector<Slot>(kSlots);  // never freed: outlives the interpreter's users
  return *cache;
}

py::list PyValueBuilder::build_consuming(Json* items, size_t n) {
  require_gil("PyValueBuilder::build_consuming");
  py::list out(static_cast<py::ssize_t>(n));
  for (size_t i = 0; i < n; ++i) {
    if (interrupted()) throw py::error_already_set();
    PyObject* o = build_raw(items[i]);
    if (!o) throw py::error_already_set();
    PyList_SET_ITEM(out.ptr(), static_cast<py::ssize_t>(i), o);
    items[i] = Json();
  }
  return out;
}

py::object PyValueBuilder::build(const Json& v) {
  require_gil("PyValueBuilder::build");
  PyObject* o = build_raw(v);
  if (!o) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(o);
}

PyObject* PyValueBuilder::decode(std::string_view s) {
  return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "surrogatepass");
}

PyObject* PyValueBuilder::shared(std::string_view s) {
  require_gil("PyValueBuilder::shared");
  Slot& slot = slots()[std::hash<std::string_view>{}(s) & (kSlots - 1)];
  if (slot.object && slot.text == s) {
    Py_INCREF(slot.object);
    return slot.object;
  }
  PyObject* o = decode(s);
  if (!o) return nullptr;
  Py_XDECREF(slot.object);
  slot.text.assign(s);
  slot.object = o;
  Py_INCREF(o);
  return o;
}

PyObject* PyValueBuilder::integer(int64_t v) {
  // CPython shares the ints up to 256 itself.
  if (v <= 256 || v >= kSharedIntEnd) return PyLong_FromLongLong(v);
  require_gil("PyValueBuilder::integer");
  static auto* ints = new std::vector<PyObject*>(kSharedIntEnd);  // never freed, as the strings
  PyObject*& slot = (*ints)[static_cast<size_t>(v)];
  if (!slot) slot = PyLong_FromLongLong(v);
  return Py_XNewRef(slot);
}

PyObject* PyValueBuilder::build_raw(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      Py_RETURN_NONE;
    case Json::value_t::boolean:
      if (v.get<bool>()) Py_RETURN_TRUE;
      Py_RETURN_FALSE;
    case Json::value_t::number_integer:
      return integer(v.get<int64_t>());
    case Json::value_t::number_unsigned: {
      const uint64_t u = v.get<uint64_t>();
      return u < static_cast<uint64_t>(kSharedIntEnd) ? integer(static_cast<int64_t>(u))
                                                      : PyLong_FromUnsignedLongLong(u);
    }
    case Json::value_t::number_float:
      return PyFloat_FromDouble(v.get<double>());
    case Json::value_t::binary:
      if (is_big_integer(v)) return py_big_integer(big_integer_digits(v));
      Py_RETURN_NONE;
    case Json::value_t::string: {
      const std::string& s = v.get_ref<const std::string&>();
      return s.size() <= kSharedStringMax ? shared(s) : decode(s);
    }
    case Json::value_t::array: {
      PyObject* list = PyList_New(static_cast<Py_ssize_t>(v.size()));
      if (!list) return nullptr;
      Py_ssize_t i = 0;
      for (const Json& item : v) {
        PyObject* o = interrupted() ? nullptr : build_raw(item);
        if (!o) {
          Py_DECREF(list);
          return nullptr;
        }
        PyList_SET_ITEM(list, i++, o);
      }
      return list;
    }
    case Json::value_t::object: {
      PyObject* dict = _PyDict_NewPresized(static_cast<Py_ssize_t>(v.size()));
      if (!dict) return nullptr;
      for (const auto& [k, value] : v.get_ref<const Json::object_t&>()) {
        if (!set_item(dict, k, build_raw(value))) {
          Py_DECREF(dict);
          return nullptr;
        }
      }
      return dict;
    }
    default:
      Py_RETURN_NONE;
  }
}

bool PyValueBuilder::interrupted() { return (steps_++ & 0xFFF) == 0 && PyErr_CheckSignals() != 0; }

bool PyValueBuilder::set_item(PyObject* dict, std::string_view key, PyObject* value) {
  if (!value) return false;
  PyObject* k = shared(key);
  const bool ok = k && PyDict_SetItem(dict, k, value) == 0;
  Py_XDECREF(k);
  Py_DECREF(value);
  return ok;
}

void translate_current_exception() {
  if (py::detail::apply_exception_translators(
          py::detail::get_local_internals().registered_exception_translators))
    return;
  if (py::detail::apply_exception_translators(py::detail::get_internals().registered_exception_translators))
    return;
  PyErr_SetString(PyExc_SystemError, "Exception escaped from default exception translator!");
}

void publish(py::handle obj, const char* module) { obj.attr("__module__") = module; }

#ifdef VT_CHECK_GIL
void gil_missing(const char* where) {
  std::fprintf(stderr, "%s: a Python object touched without holding the interpreter lock\n", where);
  std::fflush(stderr);
  std::abort();
}
#endif

namespace {

// A thread that may no longer hold the interpreter lock: it waits for the
// process to end. Signals are left to the other threads.
[[noreturn]] void stop_for_good() {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}

// Runs `take()`, which takes the interpreter lock; a thread that CPython
// ends meanwhile stops for good instead of unwinding. CPython ends it with
// pthread_exit, whose forced unwinding is no C++ exception: the C++ runtime
// gives a handler a null object for it, so it is caught with `...` (a
// handler of abi::__forced_unwind& would bind its reference to that null)
// and told apart from a C++ exception, which goes on to the caller, by
// std::current_exception(), empty for it.
template <class Take>
void take_or_stop(Take take) {
  try {
    take();
  } catch (...) {
    if (!std::current_exception()) stop_for_good();
    throw;
  }
}

// Threads inside a native call with the interpreter lock given up.
std::atomic<int> g_native_calls{0};

}  // namespace

void wait_for_native_calls() {
  // Up to two seconds: a daemon thread's long call must not hold the exit
  // up for good.
  for (int i = 0; i < 2000 && g_native_calls.load(std::memory_order_acquire) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ReleaseGil::ReleaseGil() {
  py::detail::get_internals();  // as gil_scoped_release: made before other threads ask for it
  g_native_calls.fetch_add(1, std::memory_order_relaxed);
  state_ = PyEval_SaveThread();
}

ReleaseGil::~ReleaseGil() {
  g_native_calls.fetch_sub(1, std::memory_order_release);
  // CPython decides: once finalisation has begun it ends any thread but the
  // finalising one from inside the call, also when finalisation begins
  // while the thread waits for the lock.
  take_or_stop([this] { PyEval_RestoreThread(state_); });
}

AcquireGil::AcquireGil() {
  take_or_stop([this] { gil_.emplace(); });
}

PyRef::~PyRef() {
  if (!obj_) return;
  if (!Py_IsInitialized()) {
    obj_.release();
    return;
  }
  with_gil([this] { obj_ = py::object(); });
}

}  // namespace vorn_tessary::py_bind

namespace pybind11::detail {

bool type_caster<vorn_tessary::py_bind::PathText>::load(handle src, bool) {
  if (PyUnicode_Check(src.ptr())) {
    value.value = vorn_tessary::py_bind::str_utf8(src.ptr());
    return true;
  }
  // Bytes as they are, as pybind11's text caster takes them.
  if (PyBytes_Check(src.ptr())) {
    value.value.assign(PyBytes_AS_STRING(src.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(src.ptr())));
    return true;
  }
  if (PyByteArray_Check(src.ptr())) {
    value.value.assign(PyByteArray_AS_STRING(src.ptr()),
                       static_cast<size_t>(PyByteArray_GET_SIZE(src.ptr())));
    return true;
  }
  // Only what os.fspath takes: anything else is the caller's TypeError.
  if (!PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(src.ptr())), "__fspath__")) return false;
  value.value = vorn_tessary::py_bind::path_text(src.ptr());
  return true;
}

}  // namespace pybind11::detail
