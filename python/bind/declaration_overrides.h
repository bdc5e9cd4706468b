// A Python subclass's override of a declared operation (a VT_OVERRIDE
// row), called from native work where the operation would run.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "python/bind/binding.h"
#include "python/bind/declaration_table.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::py_bind {

namespace detail {
// Whether the Python class of the object whose native part is `self`
// defines `name` itself (a callable that is not the native member's
// binding): 1 or 0, or -1 while no Python object holds `self`. Needs the
// GIL.
template <class Root>
signed char python_defines(const Root* self, const char* name) {
  py::handle object = py::detail::get_object_handle(self, py::detail::get_type_info(typeid(Root)));
  if (!object) return -1;
  py::object found = py::getattr(object, name, py::none());
  if (!PyCallable_Check(found.ptr())) return 0;
  return py::reinterpret_borrow<py::function>(found).is_cpp_function() ? 0 : 1;
}
}  // namespace detail

// Runs the Python override of the declared operation `Operation` of
// `Component` (a VT_OVERRIDE row) on `self`, the native object of a Python
// subclass's instance bound as `Root`, and converts its result to `R`;
// `native()` when the subclass defines none, and when the override itself
// reaches the operation through super(). Whether the subclass defines it
// is looked up once per object (kept in `defined`), so an operation it
// leaves alone runs natively without taking the GIL. The GIL is held
// around the Python call only. A native operation whose last parameter is
// its keyword options passes them to the override as keywords; what the
// override raises propagates unchanged.
// An `Adapter` with a `python_name` (the row's family specializes
// override_adapter) names the subclass's method instead, and its
// `call(fn, args...)` calls it and converts the arguments and the answer
// (a row whose native member answers through an out-parameter, or whose
// Python method has another name than the native member).
template <class Root, detail::FixedText Component, detail::FixedText Operation, class Adapter, class R,
          class Native, class... A>
R call_python_override(const Root* self, std::atomic<signed char>& defined, Native&& native, A&... args) {
  constexpr bool kAdapted = requires { Adapter::python_name; };
  const char* python_name = Operation.c_str();
  if constexpr (kAdapted) python_name = Adapter::python_name;
  if (defined.load(std::memory_order_relaxed) == 0) return native();
  {
    AcquireGil gil;
    if (defined.load(std::memory_order_relaxed) < 0) {
      defined.store(detail::python_defines(self, python_name), std::memory_order_relaxed);
    }
    py::function fn =
        defined.load(std::memory_order_relaxed) == 0 ? py::function() : py::get_override(self, python_name);
    if (fn) {
      if constexpr (kAdapted) {
        return Adapter::call(fn, args...);
      } else {
        constexpr size_t kDeclared =
            detail::param_count(detail::operation_params(Component.view(), Operation.view()));
        static_assert(sizeof...(A) == kDeclared || sizeof...(A) == kDeclared + 1,
                      "an overridable operation's declared parameters do not match its native member");
        py::object result;
        if constexpr (sizeof...(A) == kDeclared) {
          result = fn(python_value(args)...);
        } else {
          auto all = std::forward_as_tuple(args...);
          const Json& options = std::get<kDeclared>(all);
          py::dict keywords = options.is_object() ? py::dict(from_json(options)) : py::dict();
          result = [&]<size_t... I>(std::index_sequence<I...>) {
            return fn(python_value(std::get<I>(all))..., **keywords);
          }
          (std::make_index_sequence<kDeclared>{});
        }
        try {
          return native_value<R>(result);
        } catch (const py::cast_error&) {
          throw TypeError(
              py::str(py::type::handle_of(fn.attr("__self__")).attr("__name__")).cast<std::string>() + "." +
              std::string(Operation.view()) +
              "() returned a value of the wrong type: " + py::repr(result).cast<std::string>());
        }
      }
    }
  }
  return native();
}

}  // namespace vorn_tessary::py_bind
