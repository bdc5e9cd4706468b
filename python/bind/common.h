// What every binding file shares: Python <-> Json conversion (and the Json
// caster, so bound functions take and return Json directly) and publishing a
// class under its public module path. Every binding file includes this
// header (through binding.h) and no other caster.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::py_bind {

namespace py = pybind11;

// Called first by the helpers that read or build Python objects (the
// codecs, option readers, logger lookups, imports). In the test build
// (VT_CHECK_GIL) a thread that does not hold the interpreter lock ends the
// process there, with a line naming `where` on stderr: touching a Python
// object without the lock corrupts memory only now and then, so a test
// that merely reaches such code must fail every time. Costs nothing in a
// wheel.
#ifdef VT_CHECK_GIL
[[noreturn, gnu::cold]] void gil_missing(const char* where);
inline void require_gil(const char* where) {
  if (!PyGILState_Check()) gil_missing(where);
}
#else
inline void require_gil(const char*) {}
#endif

// The interpreter lock given up for native work and taken back at the end
// of the scope (ReleaseGil), or taken for a call into Python from native
// work (AcquireGil), as pybind11's gil_scoped_release and
// gil_scoped_acquire do, with one difference. Once the interpreter has
// begun to finalise (the host's program exits while a daemon thread is in
// a native call), CPython ends a thread that asks for the lock by
// unwinding its stack, which native frames (destructors, which may not
// throw; the pool's error capture) cannot pass. Such a thread instead
// stops where it is, holding no Python object and no interpreter state,
// until the process ends. Use these, never pybind11's, in binding code;
// the lock is given up only by the native-region helpers (without_gil
// below, run_native in binding.h) and taken only by with_gil (below) and
// the helpers built on it; scripts/check-layers refuses a ReleaseGil or an
// AcquireGil written elsewhere in python/bind/. A call into Python from
// native work goes through py_callback (binding.h), a PyAdapter or
// with_gil.
class ReleaseGil {
 public:
  ReleaseGil();
  ~ReleaseGil();
  ReleaseGil(const ReleaseGil&) = delete;
  ReleaseGil& operator=(const ReleaseGil&) = delete;

 private:
  PyThreadState* state_;
};

// Called by the interpreter's exit hooks, with the lock held: waits until
// no thread is inside a native call, so that none runs on while the
// process's exit handlers destroy what native code uses (static objects of
// this module and the libraries under it). Threads leaving a call wait for
// the lock and then stop as above; none can start a call meanwhile.
void wait_for_native_calls();

class AcquireGil {
 public:
  AcquireGil();
  ~AcquireGil() = default;
  AcquireGil(const AcquireGil&) = delete;
  AcquireGil& operator=(const AcquireGil&) = delete;

 private:
  std::optional<py::gil_scoped_acquire> gil_;
};

// Python value -> Json by the rules of Python's json module: dict keys that
// are int, float, bool or None become their JSON text; a tuple becomes a
// list; native records (Element, ElementMetadata, Chunk) become their
// dictionaries. Raises TypeError ("Object of type X is not JSON
// serializable") or RecursionError past 1,000 levels. Needs the GIL.
Json to_json(py::handle obj);
// The same for a value `depth` levels down in what is being converted.
Json to_json(py::handle obj, int depth);
// Keyword options (a kwargs, or a dict of what is left of them) as a JSON
// object. A path given as os.PathLike (at any depth:
// db_config={"persist_directory": pathlib.Path(...)}) becomes its text, as
// Python's file functions take one.
Json to_json(const py::kwargs& kwargs);
Json options_json(py::handle options);

// A text parameter that also takes a path as Python's file functions do:
// str (or bytes, as they are), or os.PathLike whose path is str (or bytes,
// decoded as os.fsdecode does). Operations bound with op<> or declared take
// their text parameters as this; hand-written bindings name it for their
// path parameters.
struct PathText {
  std::string value;
  operator const std::string&() const { return value; }
};
// Json -> plain Python values (dict, list, str, int, float, bool, None).
py::object from_json(const Json& value);
// The same, freeing each item of a list once it is built, so a large result
// (a document's elements) is not held twice at once.
py::object from_json(Json&& value);

// A new Python int from the decimal text of an integer beyond 64 bits (a
// big_integer's digits); nullptr with the Python error set on failure.
PyObject* py_big_integer(std::string_view digits);

// Pauses Python's cyclic collector while values without cycles are built
// (a large list would otherwise trigger collection after collection).
// Pauses of several threads overlap: the collector resumes when the last
// one ends, never while another thread still builds. Needs the GIL.
class GcPause {
 public:
  GcPause();
  ~GcPause();
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
};

// Builds plain Python values from Json. Keys and short texts repeat across
// the elements of a list and from call to call (metadata keys, sources,
// fonts, structure labels): one process-wide cache of recent ones, used
// under the GIL, gives each repeat the same Python string, as Python shares
// interned keys, and costs a unique text one hash. A builder costs nothing
// to make, so small values convert cheaply too. Needs the GIL.
class PyValueBuilder {
 public:
  PyValueBuilder() = default;
  PyValueBuilder(const PyValueBuilder&) = delete;
  PyValueBuilder& operator=(const PyValueBuilder&) = delete;

  py::object build(const Json& v);
  // A list of `n` values, each native value freed as soon as it is built.
  py::list build_consuming(Json* items, size_t n);
  // A new reference, or nullptr with a Python error set.
  PyObject* build_raw(const Json& v);
  // A new reference to the shared string, or nullptr with an error set.
  PyObject* shared(std::string_view s);
  // A new reference to an int of value `v`, shared between every value
  // built in the process for v in [0, kSharedIntEnd) (page numbers,
  // coordinates and page sizes repeat on every element); nullptr with an
  // error set.
  static PyObject* integer(int64_t v);
  // Sets dict[key] = value and drops `value` (a new reference, may be
  // nullptr after a failed build); false with a Python error set.
  bool set_item(PyObject* dict, std::string_view key, PyObject* value);
  // The first call and every 4096th after it run the pending signal
  // handlers (a large value takes seconds to build, all with the GIL
  // held); true, with the handler's error set (KeyboardInterrupt), when
  // one raised.
  bool interrupted();

 private:
  size_t steps_ = 0;
  static constexpr size_t kSharedStringMax = 64;
  static constexpr size_t kSlots = 1024;
  static constexpr int64_t kSharedIntEnd = 1 << 14;
  static PyObject* decode(std::string_view s);
  struct Slot {
    std::string text;  // a copy: the Json built from may be freed meanwhile
    PyObject* object = nullptr;
  };
  // The shared cache (kept for the life of the process).
  static std::vector<Slot>& slots();
};

// A copy of a Python value as an element's metadata holds it: what
// from_json(to_json(value)) gives, but str, int, float, bool and None are
// shared and lists and dicts are new (a tuple becomes a list, a record its
// dictionary, a key its text). `depth` is the value's depth in the value
// being converted (for the RecursionError). Raises as to_json does.
py::object plain_value(py::handle value, int depth);
// Whether a value is an exact str, int, float, bool or None: immutable, a
// copy of it is the value itself.
inline bool is_scalar(PyObject* v) {
  PyTypeObject* type = Py_TYPE(v);
  return type == &PyUnicode_Type || type == &PyLong_Type || type == &PyFloat_Type || v == Py_None ||
         type == &PyBool_Type;
}
// plain_value's copy where it needs no general walk, every value in it of
// an exact type (str, int, float, bool, None shared; lists, tuples and
// dicts with str keys copied), so no caller's code runs: a new reference;
// nullptr, with no error set, for any other value (or no memory left).
PyObject* exact_plain_value(PyObject* value, int depth);
// Whether plain_value's copy of `value` would be of the same types all
// through (no tuple, no subclass, no record, str keys only): the value may
// then stand for its copy.
bool is_plain_value(py::handle value, int depth);

// Element and ElementMetadata objects (python/bind/model.cc). A record made
// from Python keeps its values as Python objects until native code needs it;
// one made by native code (or handed to it) is the native record itself.
bool is_element(py::handle obj);
bool is_metadata(py::handle obj);
// The native element of an Element object, sharing its metadata record
// (which becomes native, so native changes to it show in Python). Raises
// TypeError for another object.
model::Element native_element(py::handle obj);
// The native record of an ElementMetadata object, shared as above.
std::shared_ptr<model::ElementMetadata> native_metadata(py::handle obj);
// Sets an Element object's fields to `element`'s (keeping its record object
// when `element` still has that record).
void assign_element(py::handle obj, model::Element element);
// New Python objects over native ones (None for a null record).
py::object py_element(model::Element element);
py::object py_metadata(std::shared_ptr<model::ElementMetadata> metadata);
// Their dictionaries as Json.
Json element_record_json(py::handle element);
Json record_json(py::handle metadata);

// Element lists as dictionaries (python/bind/element_codec.cc): the records
// of a list of element dicts, every metadata value read (raising what
// Element::from_list_dict raises for a malformed list), and a new list of
// element dicts. Need the GIL.
model::ElementList read_element_list(py::handle elements);
py::object write_elements(const std::vector<model::Element>& elements);
// A loader's earlier elements: None as none, a list of plain element dicts
// as records, anything else as its JSON value (read as records, with their
// errors, only by a loader that reads it). Raises as to_json does. And the
// Python value of one: element dicts, or the value as it came.
loader::LoadedElements read_loaded_elements(py::handle elements);
py::object write_loaded_elements(const loader::LoadedElements& elements);

// Sets the public module path shown for a bound class or function.
void publish(py::handle obj, const char* module);

// Raises the Python exception that a native error stands for.
void raise_native_error(std::exception_ptr error);

// Holds a Python object; safe to destroy without the GIL.
class PyRef {
 public:
  explicit PyRef(py::handle obj) : obj_(py::reinterpret_borrow<py::object>(obj)) {}
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef();
  const py::object& get() const { return obj_; }

 private:
  py::object obj_;
};

namespace detail {

template <class T>
constexpr bool python_type();
// A standard template over a Python type (a container, pair, tuple,
// optional, smart pointer or function of one) holds one too.
template <class T>
struct holds_python : std::false_type {};
template <template <class...> class C, class... Ts>
struct holds_python<C<Ts...>> : std::bool_constant<(python_type<Ts>() || ...)> {};
template <class R, class... A>
struct holds_python<R(A...)> : std::bool_constant<python_type<R>() || (python_type<A>() || ...)> {};

template <class T>
constexpr bool python_type() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_pointer_v<U> || std::is_array_v<U>) {
    return python_type<std::remove_pointer_t<std::remove_all_extents_t<U>>>();
  } else if constexpr (std::is_function_v<U>) {
    return holds_python<U>::value;
  } else if constexpr (std::is_same_v<U, PyObject> || std::is_same_v<U, PyTypeObject>) {
    return true;
  } else if constexpr (!std::is_class_v<U>) {
    return false;
  } else if constexpr (!requires { sizeof(U); }) {
    return false;  // incomplete here: nothing is known of its members
  } else {
    return std::is_base_of_v<py::detail::pyobject_tag, U> || std::is_same_v<U, PyRef> ||
           holds_python<U>::value;
  }
}

}  // namespace detail

// Whether a value of type T is or holds a Python object: a pybind11 object
// (py::handle, py::object and every type derived from them, an attribute or
// item accessor), a C API object pointer (PyObject*, PyTypeObject*), a PyRef,
// or a standard container, pair, tuple, optional, smart pointer or function
// type over one.
template <class T>
inline constexpr bool is_python_object_v = detail::python_type<T>();

// What a native region (without_gil, run_native) may be given, checked
// when it is compiled: native arguments only, a native result, and, when it
// takes arguments, a function that captures nothing, so that its arguments
// are all it reaches. The compiler cannot see what a capturing lambda holds:
// code that hands values to a region passes them as arguments.
template <class Fn, class... Args>
constexpr void check_native_region() {
  using F = std::remove_cvref_t<Fn>;
  static_assert(!is_python_object_v<F>, "a native region runs native code, not a Python callable");
  static_assert(
      (!is_python_object_v<Args> && ...),
      "a native region takes native arguments only: read Python objects before the lock is given up");
  static_assert(!is_python_object_v<std::invoke_result_t<Fn, Args...>>,
                "a native region returns a native value: build Python objects once the lock is held again");
  static_assert(
      sizeof...(Args) == 0 || std::is_empty_v<F> || std::is_pointer_v<F> || std::is_member_pointer_v<F>,
      "a native region given arguments captures nothing: its arguments are all it reaches");
}

// Runs `fn()` with the interpreter lock held (AcquireGil) and returns its
// result: how native work calls into Python (a caller's object, a sink, the
// interpreter's own state). The result leaves the lock, so it must be native
// (checked when compiled); what `fn` raises propagates unchanged. Binding
// code takes the lock through this and the helpers built on it only
// (with_python, py_callback, PyAdapter in binding.h): scripts/check-layers
// refuses an AcquireGil written elsewhere in python/bind/.
//   with_gil([&] { imported("sys").attr("stdout").attr("write")(text); });
template <class Fn>
std::invoke_result_t<Fn> with_gil(Fn&& fn) {
  static_assert(!is_python_object_v<std::invoke_result_t<Fn>>,
                "a Python call's answer leaves the lock as a native value");
  AcquireGil gil;
  return std::forward<Fn>(fn)();
}

// Runs `fn(args...)` with the interpreter lock given up (ReleaseGil) and
// returns its result, with the lock held again. Checked as above.
//   auto found = without_gil([](const Pattern& p, const std::string& t) { return p.findall(t); }, p, text);
template <class Fn, class... Args>
std::invoke_result_t<Fn, Args...> without_gil(Fn&& fn, Args&&... args) {
  check_native_region<Fn, Args...>();
  ReleaseGil nogil;
  return std::invoke(std::forward<Fn>(fn), std::forward<Args>(args)...);
}

// Frees native values (a call's large records) with the lock given up, so
// that other threads run meanwhile; each is left as a new, empty value.
template <class... T>
void free_without_gil(T&... values) {
  without_gil([](T&... v) { ((void)std::exchange(v, T{}), ...); }, values...);
}

// Sets the Python error for the exception being handled, by the
// translators pybind11 uses for bound functions.
void translate_current_exception();

// Runs the body of a C-level slot or function: a native error becomes the
// Python error pybind11 would raise for it, and `failed` is returned.
template <class R, class Fn>
R run_guarded(R failed, Fn&& fn) {
  try {
    return fn();
  } catch (py::error_already_set& e) {
    e.restore();
  } catch (...) {
    translate_current_exception();
  }
  return failed;
}

// Binds `fn(std::string_view) -> R` (R: bool or py::object) as a plain
// one-argument C function of `m`: a call skips pybind11's overload
// dispatch and argument casters, the cost that dominates a function called
// once per line of text. A non-str argument raises TypeError; a native
// error is translated as pybind11 translates it.
//   def_text_function<[](std::string_view t) { return is_header(t); }>(m, "is_header");
template <auto Fn>
void def_text_function(py::module_& m, const char* name) {
  static PyMethodDef def = {name,
                            [](PyObject*, PyObject* arg) -> PyObject* {
                              Py_ssize_t size = 0;
                              const char* data =
                                  PyUnicode_Check(arg) ? PyUnicode_AsUTF8AndSize(arg, &size) : nullptr;
                              if (!data) {
                                PyErr_Clear();
                                PyErr_Format(PyExc_TypeError, "%s(): argument must be str, not %s",
                                             def.ml_name, Py_TYPE(arg)->tp_name);
                                return nullptr;
                              }
                              try {
                                auto result = Fn(std::string_view(data, static_cast<size_t>(size)));
                                if constexpr (std::is_same_v<decltype(result), bool>) {
                                  return Py_NewRef(result ? Py_True : Py_False);
                                } else {
                                  return result.release().ptr();
                                }
                              } catch (py::error_already_set& e) {
                                e.restore();
                                return nullptr;
                              } catch (...) {
                                translate_current_exception();
                                return nullptr;
                              }
                            },
                            METH_O, nullptr};
  py::object fn =
      py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, m.attr("__name__").ptr()));
  if (!fn) throw py::error_already_set();
  m.attr(name) = fn;
}

}  // namespace vorn_tessary::py_bind

namespace pybind11::detail {

// Element and ElementMetadata cross as the objects of python/bind/model.cc:
// a native value or shared_ptr taken from Python shares the object's
// metadata record; one returned makes a new Python object over it.
template <>
struct type_caster<vorn_tessary::model::Element> {
  using Element = vorn_tessary::model::Element;
  static constexpr auto name = const_name("Element");
  bool load(handle src, bool) {
    if (!vorn_tessary::py_bind::is_element(src)) return false;
    value.emplace(vorn_tessary::py_bind::native_element(src));
    return true;
  }
  static handle cast(const Element& src, return_value_policy, handle) {
    return vorn_tessary::py_bind::py_element(src).release();
  }
  template <class T>
  using cast_op_type = movable_cast_op_type<T>;
  operator Element*() { return &*value; }
  operator Element&() { return *value; }
  operator Element&&() && { return std::move(*value); }

 private:
  std::optional<Element> value;
};

template <>
struct type_caster<std::shared_ptr<vorn_tessary::model::Element>> {
  PYBIND11_TYPE_CASTER(std::shared_ptr<vorn_tessary::model::Element>, const_name("Element"));
  bool load(handle src, bool) {
    if (!vorn_tessary::py_bind::is_element(src)) return false;
    value = std::make_shared<vorn_tessary::model::Element>(vorn_tessary::py_bind::native_element(src));
    return true;
  }
  static handle cast(const std::shared_ptr<vorn_tessary::model::Element>& src, return_value_policy, handle) {
    if (!src) return none().release();
    return vorn_tessary::py_bind::py_element(*src).release();
  }
};

template <>
struct type_caster<std::shared_ptr<vorn_tessary::model::ElementMetadata>> {
  PYBIND11_TYPE_CASTER(std::shared_ptr<vorn_tessary::model::ElementMetadata>, const_name("ElementMetadata"));
  bool load(handle src, bool) {
    if (!vorn_tessary::py_bind::is_metadata(src)) return false;
    value = vorn_tessary::py_bind::native_metadata(src);
    return true;
  }
  static handle cast(const std::shared_ptr<vorn_tessary::model::ElementMetadata>& src, return_value_policy,
                     handle) {
    return vorn_tessary::py_bind::py_metadata(src).release();
  }
};

template <>
struct type_caster<vorn_tessary::model::ElementMetadata> {
  using Metadata = vorn_tessary::model::ElementMetadata;
  static constexpr auto name = const_name("ElementMetadata");
  bool load(handle src, bool) {
    if (!vorn_tessary::py_bind::is_metadata(src)) return false;
    value = vorn_tessary::py_bind::native_metadata(src);
    return true;
  }
  static handle cast(const Metadata& src, return_value_policy, handle) {
    return vorn_tessary::py_bind::py_metadata(std::make_shared<Metadata>(src)).release();
  }
  // By reference only: the record is shared, so a by-value parameter copies.
  template <class T>
  using cast_op_type = pybind11::detail::cast_op_type<T>;
  operator Metadata*() { return value.get(); }
  operator Metadata&() { return *value; }

 private:
  std::shared_ptr<Metadata> value;
};

// ElementList crosses as a list of element dictionaries, by the one codec.
template <>
struct type_caster<vorn_tessary::model::ElementList> {
  PYBIND11_TYPE_CASTER(vorn_tessary::model::ElementList, const_name("list[dict[str, Any]]"));
  bool load(handle src, bool) {
    value = vorn_tessary::py_bind::read_element_list(src);
    return true;
  }
  static handle cast(const vorn_tessary::model::ElementList& src, return_value_policy, handle) {
    return vorn_tessary::py_bind::write_elements(src).release();
  }
};

// LoadedElements crosses as the list of element dicts or the value it holds.
template <>
struct type_caster<vorn_tessary::loader::LoadedElements> {
  PYBIND11_TYPE_CASTER(vorn_tessary::loader::LoadedElements, const_name("Optional[list[dict[str, Any]]]"));
  bool load(handle src, bool) {
    value = vorn_tessary::py_bind::read_loaded_elements(src);
    return true;
  }
  static handle cast(const vorn_tessary::loader::LoadedElements& src, return_value_policy, handle) {
    return vorn_tessary::py_bind::write_loaded_elements(src).release();
  }
};

template <>
struct type_caster<vorn_tessary::py_bind::PathText> {
  PYBIND11_TYPE_CASTER(vorn_tessary::py_bind::PathText, const_name("str | os.PathLike[str]"));
  bool load(handle src, bool convert);
};

template <>
struct type_caster<vorn_tessary::Json> {
  PYBIND11_TYPE_CASTER(vorn_tessary::Json, const_name("object"));
  bool load(handle src, bool) {
    value = vorn_tessary::py_bind::to_json(src);
    return true;
  }
  static handle cast(const vorn_tessary::Json& src, return_value_policy, handle) {
    return vorn_tessary::py_bind::from_json(src).release();
  }
  // A returned value is consumed as it converts (see from_json(Json&&)).
  static handle cast(vorn_tessary::Json&& src, return_value_policy, handle) {
    return vorn_tessary::py_bind::from_json(std::move(src)).release();
  }
};

}  // namespace pybind11::detail
