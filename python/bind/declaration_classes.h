// The declared classes and their operations at the Python boundary: the
// declared parameters read once, the one general binder of a native
// operation, the binders of a class, its constructor and of what a family
// binds by hand under the declared docstrings.
//   def_declared<&BaseIndexer::index_chunks>(cls, "VectorDBIndexer", "index_chunks");
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/binding.h"
#include "python/bind/declaration_table.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/option_records.h"

namespace vorn_tessary::py_bind {

// The parameters of a declared operation, read once (defaults evaluated as
// Python literals). Needs the GIL.
class DeclaredParams {
 public:
  DeclaredParams(std::string_view component, std::string_view operation);
  // The constructor's parameters ("Name.__init__" in errors).
  static DeclaredParams constructor(std::string_view component);
  // A declared function's parameters ("name" in errors).
  static DeclaredParams function(std::string_view name);
  size_t size() const { return names_.size(); }
  // The parameters that may be given by position.
  size_t positional() const { return positional_; }
  // The call's arguments in declared order, defaults filled in; the
  // keywords not taken stay in `kwargs`. Raises TypeError as Python does
  // for a missing, repeated or surplus argument.
  std::vector<py::object> bind(const py::args& args, py::dict& kwargs) const;
  // TypeError naming the operation, the parameter and the value.
  [[noreturn]] void wrong_type(size_t index, const py::object& value) const;

 private:
  struct FromText {};
  DeclaredParams(FromText, std::string qualname, std::string_view params);

  std::string qualname_;
  size_t positional_;  // the parameters before a bare `*`
  size_t self_ = 1;    // a method's self, counted as Python counts arguments
  std::vector<std::string> names_;
  std::vector<py::object> defaults_;  // null when required
};

// A component's declared options with their types, read once from its
// option rows (its own, then its base's). Needs the GIL.
class DeclaredOptions {
 public:
  explicit DeclaredOptions(std::string_view component);
  // Checks every option a call gives against its declared type; None reads
  // as "not given" and passes. InvalidConfigError naming the component
  // (`self`'s class, so a host's subclass names itself), the option and the
  // value ("The option 'times' must be an integer, got '2'."). Options
  // nobody declared, and callables (checked by their adapters), pass
  // unchecked.
  void check(py::handle self, const py::dict& options) const;

 private:
  using Kind = option_record::Kind;
  struct Spec {
    py::str name;
    Kind kind;
  };
  std::vector<Spec> specs_;
};

// A bound argument as the native parameter type `T`, through pybind11's
// caster; TypeError naming the parameter when it does not convert.
template <class T>
T declared_arg(const DeclaredParams& params, size_t index, const py::object& value) {
  try {
    return value.cast<T>();
  } catch (const py::cast_error&) {
    params.wrong_type(index, value);
  }
}

namespace detail {

template <auto Method, class Self, class R, class... A>
struct DeclaredOp {
  using Args = std::tuple<A...>;
  static constexpr size_t kArity = sizeof...(A);
  static constexpr bool kLastIsJson =
      kArity > 0 &&
      std::is_same_v<
          std::remove_cvref_t<std::tuple_element_t<(kArity > 0 ? kArity - 1 : 0), std::tuple<A..., void>>>,
          Json>;

  template <size_t... I>
  static R call(Self& self, const DeclaredParams& params, const std::vector<py::object>& values,
                const Json* options, std::index_sequence<I...>) {
    std::tuple<by_value<std::tuple_element_t<I, Args>>...> args{
        declared_arg<by_value<std::tuple_element_t<I, Args>>>(params, I, values[I])...};
    return run_native(
        [](Self& self, decltype(args)& args, const Json* options) -> R {
          if constexpr (sizeof...(I) < kArity) {
            return std::invoke(Method, self, std::get<I>(args)..., *options);
          } else {
            return std::invoke(Method, self, std::get<I>(args)...);
          }
        },
        self, args, options);
  }

  static auto make(std::string_view component, std::string_view operation) {
    auto params = std::make_shared<DeclaredParams>(component, operation);
    // The last native parameter is the keyword options unless the
    // declaration names every native parameter.
    const bool takes_options = params->size() != kArity;
    if (takes_options && !(kLastIsJson && params->size() + 1 == kArity)) {
      throw std::logic_error(std::string(component) + "." + std::string(operation) +
                             ": the declared parameters do not match the native operation");
    }
    std::shared_ptr<const DeclaredOptions> declared;
    if (takes_options) declared = std::make_shared<DeclaredOptions>(component);
    return [params, declared](py::object py_self, py::args args, py::kwargs kwargs) -> R {
      Self& self = self_of<Self>(py_self);
      py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
      std::vector<py::object> values = params->bind(args, rest);
      if constexpr (kLastIsJson) {
        if (declared) {
          declared->check(py_self, rest);
          Json options = options_json(rest);
          return call(self, *params, values, &options, std::make_index_sequence<kArity - 1>{});
        }
      }
      if (rest.size() > 0) {
        throw TypeError("got an unexpected keyword argument " +
                        py::repr(rest.begin()->first).cast<std::string>());
      }
      return call(self, *params, values, nullptr, std::make_index_sequence<kArity>{});
    };
  }
};

template <auto Method, class M = decltype(Method)>
struct DeclaredTraits;
template <auto Method, class C, class R, class... A>
struct DeclaredTraits<Method, R (C::*)(A...)> {
  using op = DeclaredOp<Method, C, R, A...>;
};
template <auto Method, class C, class R, class... A>
struct DeclaredTraits<Method, R (C::*)(A...) const> {
  using op = DeclaredOp<Method, const C, R, A...>;
};

// A function whose first parameter is the object: for an operation whose
// Python form a native operation takes another way (an adapter).
template <auto Method, class C, class R, class... A>
struct DeclaredTraits<Method, R (*)(C&, A...)> {
  using op = DeclaredOp<Method, C, R, A...>;
};

}  // namespace detail

// The class `T` (with pybind11's class options `Options...`: its bases and
// holder) bound in `scope` as the declared component `name`: its docstring
// carries the declared signature and its `__module__` is the declared
// module, whose package file scripts/make-package writes from the table.
template <class T, class... Options, class... Extra>
py::class_<T, Options...> declared_class(py::handle scope, const char* name, const Extra&... extra) {
  py::class_<T, Options...> cls(scope, name, class_doc(name).c_str(), extra...);
  cls.attr("__module__") = component_row(name).module;
  return cls;
}

// Binds `Method` (a member function, or a function taking the object
// first) as the declared operation `operation` of `component` on `cls`:
// the declared parameters (positional or by keyword, with their
// defaults) convert through pybind11's casters to the native parameters,
// further keywords become the options (when the native operation takes
// them, checked against their declared types first), the GIL is released
// while it runs, and the docstring carries the declared signature.
template <auto Method, class Cls>
Cls& def_declared(Cls& cls, std::string_view component, std::string_view operation) {
  using Op = typename detail::DeclaredTraits<Method>::op;
  py::options no_generated_signature;
  no_generated_signature.disable_function_signatures();
  const std::string name(operation);
  const bool takes_options = declared_param_count(component, operation) != Op::kArity;
  cls.def(name.c_str(), Op::make(component, operation),
          operation_doc(component, operation, takes_options).c_str());
  return cls;
}

// Binds the constructor `init` (py::init(...) and its py::arg list in
// `extra`) under the declared docstring.
template <class Cls, class Init, class... Extra>
Cls& def_init(Cls& cls, std::string_view component, Init&& init, const Extra&... extra) {
  py::options no_generated_signature;
  no_generated_signature.disable_function_signatures();
  cls.def(std::forward<Init>(init), extra..., init_doc(component).c_str());
  return cls;
}

// Wraps the constructor of the bound class `cls` (a native component) so
// that a host subclass is named by the errors its construction raises: it
// runs in a Component::ConstructingAs scope of the subclass's name. For a
// class whose constructor makes no other component before its own.
void name_subclasses_while_constructing(py::handle cls, std::string_view component);

// Binds the constructor of `T` as the declared component `Name`'s: the
// declared parameters `Params` (positional or by keyword, with their
// defaults) convert to the native types their annotations name and make a
// shared `T`; a Python subclass's instance is an `Alias` (the trampoline)
// when one is given. Compiles only when `T` constructs from those types.
template <class T, detail::FixedText Name, detail::FixedText Params, class Alias = void, class Cls>
Cls& def_declared_init(Cls& cls) {
  constexpr size_t kCount = detail::param_count(Params.view());
  static_assert(detail::constructible_from<T, Params>(std::make_index_sequence<kCount>{}),
                "the declared constructor parameters do not construct the native class");
  auto params = std::make_shared<const DeclaredParams>(DeclaredParams::constructor(Name.view()));
  auto make = [params]<class Made, size_t... I>(py::args args, py::kwargs kwargs, std::index_sequence<I...>) {
    py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
    std::vector<py::object> values = params->bind(args, rest);
    if (rest.size() > 0) {
      throw TypeError("got an unexpected keyword argument " +
                      py::repr(rest.begin()->first).cast<std::string>());
    }
    return std::shared_ptr<T>(std::make_shared<Made>(
        declared_arg<typename detail::declared_param<Params, I>::type>(*params, I, values[I])...));
  };
  auto made = [make]<class Made>() {
    return [make](py::args args, py::kwargs kwargs) {
      return make.template operator()<Made>(std::move(args), std::move(kwargs),
                                            std::make_index_sequence<kCount>{});
    };
  };
  if constexpr (std::is_void_v<Alias>) {
    return def_init(cls, Name.view(), py::init(made.template operator()<T>()));
  } else {
    return def_init(cls, Name.view(),
                    py::init(made.template operator()<T>(), made.template operator()<Alias>()));
  }
}

// The `by_hand` of a family that binds one operation of each of its classes
// by hand (declaration_family.inc):
//   constexpr HandBound by_hand{"parse"};
struct HandBound {
  std::string_view operation;
  constexpr bool operator()(std::string_view, std::string_view name) const { return name == operation; }
};

// The class object of `T`, bound before (by the declaration or by hand),
// for the operations a binding file adds to it by hand.
template <class T>
py::class_<T> bound_class() {
  return py::reinterpret_borrow<py::class_<T>>(py::type::of<T>());
}

// Binds hand-written `fn` (taking `py::object self, py::args, py::kwargs`
// and binding them through DeclaredParams) under the declared docstring;
// for an operation no declaration can say all of. The keyword options are
// checked against their declared types before `fn` runs.
template <class Cls, class Fn>
Cls& def_documented(Cls& cls, std::string_view component, std::string_view operation, Fn&& fn) {
  py::options no_generated_signature;
  no_generated_signature.disable_function_signatures();
  const std::string name(operation);
  auto declared = std::make_shared<const DeclaredOptions>(component);
  cls.def(
      name.c_str(),
      [fn = std::forward<Fn>(fn), declared](py::object self, py::args args, py::kwargs kwargs) {
        if (kwargs) declared->check(self, kwargs);
        return fn(std::move(self), std::move(args), std::move(kwargs));
      },
      operation_doc(component, operation).c_str());
  return cls;
}

// As def_documented, for an operation without keyword options; `extra`
// are its py::arg entries.
template <class Cls, class Fn, class... Extra>
Cls& def_plain(Cls& cls, std::string_view component, std::string_view operation, Fn&& fn,
               const Extra&... extra) {
  py::options no_generated_signature;
  no_generated_signature.disable_function_signatures();
  const std::string name(operation);
  cls.def(name.c_str(), std::forward<Fn>(fn), extra..., operation_doc(component, operation, false).c_str());
  return cls;
}

}  // namespace vorn_tessary::py_bind
