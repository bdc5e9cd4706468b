// The shape every binding file follows: one file per Python submodule
// (python/bind/<name>.cc defines `void bind_<name>(py::module_& m)` and is
// listed once in python/bind/modules.inc), one helper that binds a native
// operation, one adapter template for a caller's Python objects, and one
// import cache.
//   void bind_loader_pdf(py::module_& m) {
//     auto cls = py::class_<MuPDFLoader, BaseLoader, std::shared_ptr<MuPDFLoader>>(
//         m, "MuPDFLoader").def(py::init<>())
//         .def("load", op<&MuPDFLoader::load>(), py::arg("source"),
//              py::arg("loaded_elements") = py::none());
//     publish(cls, "vorn_tessary.loader.pdf");
//   }
#pragma once
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "python/bind/common.h"
#include "vorn_tessary/base/interrupts.h"
#include "vorn_tessary/base/worker_pool.h"
#include "vorn_tessary/chunker/base_chunker.h"
#include "vorn_tessary/component/component.h"
#include "vorn_tessary/data_generator/base_data_generator.h"
#include "vorn_tessary/loader/base_loader.h"
#include "vorn_tessary/parser/base_parser.h"

namespace vorn_tessary::py_bind {

// The module, imported once for the life of the process. Needs the GIL.
const py::object& imported(const char* module);

// `value`, or, when it is awaitable (a caller's coroutine), what it gives
// once run to completion as syncify runs it (vorn_core.concurrency). Needs
// the GIL.
py::object awaited(py::object value);

// The logger of a component instance: Python's logging logger named after
// the instance's class (a host subclass's own name). Needs the GIL.
py::object class_logger(py::handle self);

// A native component made from Python that keeps one of the caller's
// objects as that very object (a mapping or list the component is said to
// hold by reference); the component itself works on its own copy.
//   auto g = std::make_shared<KeepsCallerObject<Generator>>(keys, to_json(keys));
template <class T>
class KeepsCallerObject final : public T {
 public:
  template <class... Args>
  explicit KeepsCallerObject(py::handle kept, Args&&... args)
      : T(std::forward<Args>(args)...), kept_(std::make_shared<PyRef>(kept)) {}
  const py::object& kept() const { return kept_->get(); }

 private:
  std::shared_ptr<PyRef> kept_;
};

// The object `component` keeps for its caller, or none when it was made
// otherwise (`fallback()` then gives the value).
template <class T, class Fallback>
py::object kept_or(const T& component, Fallback fallback) {
  if (auto* keeps = dynamic_cast<const KeepsCallerObject<T>*>(&component)) return keeps->kept();
  return fallback();
}

// Takes a keyword option whose value stays a Python object (a caller's
// callable, a list to fill) out of `kwargs`, so the rest crosses as data
// for Options: the value as given (None included), or a null object when
// the option is absent. Needs the GIL.
py::object take_option(py::kwargs& kwargs, const char* name);

// Runs native work with the GIL released and returns its result (the
// caller converts it, with the GIL held again). Work that checks for
// interrupts (interrupts.h) stops with KeyboardInterrupt when the user
// presses Ctrl-C meanwhile. The thread counts as working meanwhile
// (worker_pool.h), so work split over idle cores leaves it its core.
// Checked as without_gil is (common.h): native arguments and result only.
template <class Fn, class... Args>
auto run_native(Fn&& fn, Args&&... args) -> std::invoke_result_t<Fn, Args...> {
  check_native_region<Fn, Args...>();
  InterruptionScope operation(std::make_shared<Interruption>());
  ReleaseGil nogil;
  WorkingScope working;
  return std::invoke(std::forward<Fn>(fn), std::forward<Args>(args)...);
}

// When `py_self` is an instance of a host's Python subclass of a native
// component, the component reports that subclass's name from now on.
// `native_type` is the dynamic C++ type of `component`.
void note_host_class(py::handle py_self, Component& component, const std::type_info& native_type);

// The native object behind `py_self`, noting a host subclass (above).
// Bound methods that take `py::object self` use it.
template <class T>
T& self_of(py::handle py_self) {
  require_gil("self_of");
  T& self = py_self.cast<T&>();
  if constexpr (std::is_polymorphic_v<T>) {
    if (auto* component = dynamic_cast<Component*>(const_cast<std::remove_const_t<T>*>(&self))) {
      note_host_class(py_self, *component, typeid(self));
    }
  }
  // A component with a named logger logs under its Python class's name.
  if constexpr (requires(std::remove_const_t<T> & t) {
                  t.set_logger_name(std::string());
                  t.logger().name();
                }) {
    auto& named = const_cast<std::remove_const_t<T>&>(self);
    std::string name = py::str(py::type::handle_of(py_self).attr("__name__"));
    if (named.logger().name() != name) named.set_logger_name(name);
  }
  return self;
}

namespace detail {

template <class... Ts>
struct types {};

// Json parameters are taken by value (converted by the caster), text ones
// as PathText (a str, or a path as os.PathLike); the rest as their plain
// types.
template <class T>
using by_value =
    std::conditional_t<std::is_same_v<std::remove_cvref_t<T>, std::string>, PathText, std::remove_cvref_t<T>>;

template <class Front, class... Rest>
struct all_but_last;
template <class... Front, class Last>
struct all_but_last<types<Front...>, Last> {
  using type = types<Front...>;
};
template <class... Front, class Next, class... Rest>
struct all_but_last<types<Front...>, Next, Rest...> : all_but_last<types<Front..., Next>, Rest...> {};

template <auto Method, class Self, class R, class Front>
struct OpMaker;
template <auto Method, class Self, class R, class... Front>
struct OpMaker<Method, Self, R, types<Front...>> {
  static auto make() {
    return [](py::object py_self, by_value<Front>... front, py::kwargs kwargs) -> R {
      Self& self = self_of<Self>(py_self);
      Json options = to_json(kwargs);
      return run_native([](Self& self, const Json& options,
                           by_value<Front>&... front) -> R { return (self.*Method)(front..., options); },
                        self, options, front...);
    };
  }
};

template <auto Method, class M = decltype(Method)>
struct OpTraits;
template <auto Method, class C, class R, class... A>
struct OpTraits<Method, R (C::*)(A...)> {
  using maker = OpMaker<Method, C, R, typename all_but_last<types<>, A...>::type>;
};
template <auto Method, class C, class R, class... A>
struct OpTraits<Method, R (C::*)(A...) const> {
  using maker = OpMaker<Method, const C, R, typename all_but_last<types<>, A...>::type>;
};

}  // namespace detail

// A component operation whose last parameter is its keyword options
// (`const Json& options`), bound as a Python method: the Python arguments
// become the leading parameters (Json ones by value), the keyword arguments
// the options, the GIL is released while it runs and the result (Json
// becomes plain Python values) comes back.
//   .def("parse", op<&BaseParser::parse>(), py::arg("loaded_elements"))
template <auto Method>
auto op() {
  return detail::OpTraits<Method>::maker::make();
}

// A native value as a Python call receives it (Json as plain Python
// values), and a Python call's answer as the native type `R` (Json by
// value; nothing for void). Need the GIL.
template <class T>
py::object python_value(T&& value) {
  if constexpr (std::is_same_v<std::remove_cvref_t<T>, Json>) {
    return from_json(value);
  } else {
    return py::cast(std::forward<T>(value));
  }
}
template <class R>
R native_value(py::object value) {
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (std::is_same_v<R, Json>) {
    return to_json(value);
  } else if constexpr (std::is_same_v<R, py::object>) {
    return value;
  } else {
    return value.template cast<R>();
  }
}

// `fn(object)` with the lock held: how native work reaches a caller's
// Python object (kept in a PyRef) for a call whose arguments or answer
// cross otherwise than by python_value and native_value. Its result leaves
// the lock, so it must be native.
template <class Fn>
auto with_python(const py::object& object, Fn&& fn) -> std::invoke_result_t<Fn, const py::object&> {
  return with_gil(
      [&]() -> std::invoke_result_t<Fn, const py::object&> { return std::forward<Fn>(fn)(object); });
}

// When the Python subclass of the native object `self` (an instance made
// from Python) overrides its method `name`: `fn(override)` with the lock
// held, its answer in an optional (for a `fn` that answers nothing, true).
// Otherwise none (false), the lock held for the look-up only, so that the
// caller runs the native member once it is given up again.
//   if (auto out = with_override(static_cast<const Base*>(this), "chunk",
//                                [&](const py::function& fn) { return to_json(fn(...)); })) {
//     return *std::move(out);
//   }
//   return Base::chunk(...);
template <class T, class Fn>
auto with_override(const T* self, const char* name, Fn&& fn) {
  using R = std::invoke_result_t<Fn, const py::function&>;
  return with_gil([&] {
    py::function override = py::get_override(self, name);
    if constexpr (std::is_void_v<R>) {
      if (!override) return false;
      std::forward<Fn>(fn)(override);
      return true;
    } else {
      if (!override) return std::optional<R>();
      return std::optional<R>(std::forward<Fn>(fn)(override));
    }
  });
}

// A caller's Python callable as a native function `R(Args...)`. It holds
// its reference (a PyRef: safe to destroy on a thread without the lock, and
// after the interpreter has finalised) and takes the lock for each call:
// the arguments cross as python_value makes them, the answer as
// native_value<R> reads it. What the callable raises propagates unchanged
// (py::error_already_set, KeyboardInterrupt too) to the bound call that runs
// the native work, which raises it again in Python. Copies share the
// reference. Made with the lock held.
//   pir::MarkerReader read = py_callback<std::optional<long long>(std::string_view)>(fn);
template <class Signature>
class py_callback;
template <class R, class... Args>
class py_callback<R(Args...)> {
 public:
  explicit py_callback(py::handle fn) : ref_(std::make_shared<const PyRef>(fn)) {}

  R operator()(Args... args) const {
    return with_gil(
        [&]() -> R { return native_value<R>(ref_->get()(python_value(std::forward<Args>(args))...)); });
  }
  // For a call whose arguments or answer cross otherwise:
  // `fn(callable)` with the lock held (with_python).
  template <class Fn>
  auto with_callable(Fn&& fn) const -> std::invoke_result_t<Fn, const py::object&> {
    return with_python(ref_->get(), std::forward<Fn>(fn));
  }

 private:
  std::shared_ptr<const PyRef> ref_;
};

// A caller's Python object standing where a native `Base` is expected.
// `call` runs one of its methods with the GIL held: Json arguments cross as
// plain Python values, the result comes back as `R` (Json by value). What
// the Python method raises (KeyboardInterrupt too) propagates unchanged.
// Safe to destroy without the GIL.
template <class Base>
class PyAdapter : public Base {
 public:
  explicit PyAdapter(py::handle obj) : ref_(obj) {}
  const py::object& object() const { return ref_.get(); }

 protected:
  template <class R = Json, class... A>
  R call(const char* method, A&&... args) const {
    return with_gil([&]() -> R {
      return native_value<R>(ref_.get().attr(method)(python_value(std::forward<A>(args))...));
    });
  }
  // For a call whose arguments or answer cross otherwise: `fn(object)`
  // with the lock held (with_python).
  template <class Fn>
  auto with_object(Fn&& fn) const -> std::invoke_result_t<Fn, const py::object&> {
    return with_python(ref_.get(), std::forward<Fn>(fn));
  }
  // As call, with keyword options (a JSON object) and named Json arguments.
  template <class R = Json>
  R call_kw(const char* method, const Json& options,
            std::initializer_list<std::pair<const char*, const Json*>> named) const {
    return with_gil([&]() -> R {
      py::dict kw = options.is_object() ? py::dict(from_json(options)) : py::dict();
      for (const auto& [name, value] : named) kw[name] = from_json(*value);
      return native_value<R>(ref_.get().attr(method)(**kw));
    });
  }

  PyRef ref_;
};

// A native component, or an adapter calling the Python object's operation
// (with the GIL) when it is a caller's own Python component.
std::shared_ptr<loader::BaseLoader> as_loader(py::handle obj);
std::shared_ptr<parser::BaseParser> as_parser(py::handle obj);
std::shared_ptr<chunker::BaseChunker> as_chunker(py::handle obj);
std::shared_ptr<data_generator::BaseDataGenerator> as_data_generator(py::handle obj);

}  // namespace vorn_tessary::py_bind
