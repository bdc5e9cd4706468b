// The declared module functions (VT_FUNCTION rows) and constants
// (VT_CONSTANT rows), bound on a native submodule.
//   def_function<&url_guard::allowed_hosts>(m, "allowed_hosts");
//   def_constant(m, "COORDINATES_LENGTH", py::cast(COORDINATES_LENGTH));
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "python/bind/declaration_classes.h"

namespace vorn_tessary::re {
class Pattern;
}

namespace vorn_tessary::py_bind {

// The row of the declared function `name`; std::logic_error for none.
const FunctionRow& function_row(std::string_view name);
// "name(parameters)\n--\n\ndoc", from which Python reads the function's
// signature.
std::string function_doc(std::string_view name);
// Records that the declared function or constant `name` is bound on the
// native submodule `m` (for function_table() and constant_table()).
void note_bound(py::handle m, std::string_view name);

namespace detail {
template <class F>
struct FunctionTraits : FunctionTraits<decltype(&F::operator())> {};
template <class R, class... A>
struct FunctionTraits<R (*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};
template <class R, class... A>
struct FunctionTraits<R (*)(A...) noexcept> : FunctionTraits<R (*)(A...)> {};
template <class L, class R, class... A>
struct FunctionTraits<R (L::*)(A...) const> : FunctionTraits<R (*)(A...)> {};
}  // namespace detail

// Binds `Fn` (a function, or a lambda without captures) on `m` as the
// declared function `name` (a VT_FUNCTION row): the declared parameters
// (positional or by keyword, with their defaults, keyword-only after a
// bare `*`) convert through pybind11's casters to Fn's parameters,
// TypeError naming the parameter when one does not; the docstring carries
// the declared signature. The GIL stays held: a function releases it
// itself where it runs long.
template <auto Fn>
void def_function(py::module_& m, std::string_view name) {
  using Traits = detail::FunctionTraits<std::remove_cvref_t<decltype(Fn)>>;
  using Args = typename Traits::args;
  using R = typename Traits::result;
  constexpr size_t kArity = std::tuple_size_v<Args>;
  // Kept for the life of the process, as the function is.
  static const DeclaredParams* params = nullptr;
  static std::string text, doc;
  params = new DeclaredParams(DeclaredParams::function(name));
  if (params->size() != kArity) {
    throw std::logic_error(std::string(name) + ": the declared parameters do not match the native function");
  }
  text = std::string(name);
  doc = function_doc(name);
  // A plain C function: a call skips pybind11's dispatch and its argument
  // tuple and dict.
  static PyMethodDef def = {nullptr, nullptr, METH_FASTCALL | METH_KEYWORDS, nullptr};
  def.ml_name = text.c_str();
  def.ml_doc = doc.c_str();
  def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(
      +[](PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) -> PyObject* {
        return run_guarded<PyObject*>(nullptr, [&]() -> PyObject* {
          auto call = [&]<size_t... I>(auto&& value_at, std::index_sequence<I...>)->PyObject* {
            std::tuple<detail::by_value<std::tuple_element_t<I, Args>>...> native{
                declared_arg<detail::by_value<std::tuple_element_t<I, Args>>>(*params, I, value_at(I))...};
            if constexpr (std::is_void_v<R>) {
              std::invoke(Fn, std::get<I>(native)...);
              return Py_NewRef(Py_None);
            } else if constexpr (std::is_base_of_v<py::handle, std::remove_cvref_t<R>>) {
              return py::reinterpret_borrow<py::object>(std::invoke(Fn, std::get<I>(native)...))
                  .release()
                  .ptr();
            } else {
              return py::cast(std::invoke(Fn, std::get<I>(native)...)).release().ptr();
            }
          };
          // Every parameter given by position (the common call): the
          // arguments as they came, without binding them by name.
          if (!kwnames && static_cast<size_t>(nargs) == kArity && params->positional() == kArity) {
            return call([&](size_t i) { return py::reinterpret_borrow<py::object>(args[i]); },
                        std::make_index_sequence<kArity>{});
          }
          py::tuple given(nargs);
          for (Py_ssize_t k = 0; k < nargs; ++k)
            given[static_cast<size_t>(k)] = py::reinterpret_borrow<py::object>(args[k]);
          py::dict rest;
          const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
          for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (PyDict_SetItem(rest.ptr(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) {
              throw py::error_already_set();
            }
          }
          std::vector<py::object> values = params->bind(py::reinterpret_borrow<py::args>(given), rest);
          if (rest.size() > 0) {
            throw TypeError("got an unexpected keyword argument " +
                            py::repr(rest.begin()->first).cast<std::string>());
          }
          return call([&](size_t i) -> const py::object& { return values[i]; },
                      std::make_index_sequence<kArity>{});
        });
      }));
  py::object fn =
      py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, m.attr("__name__").ptr()));
  if (!fn) throw py::error_already_set();
  m.attr(text.c_str()) = fn;
  note_bound(m, name);
}

// Sets the declared constant `name` (a VT_CONSTANT row) on `m` to `value`.
void def_constant(py::module_& m, std::string_view name, py::object value);

// The values of a module constant as Python holds them, from the native
// constant the code uses: Python's compiled pattern of the same text and
// flags, and a frozenset or tuple of texts (a container of string_view or
// string).
py::object python_pattern(const re::Pattern& pattern);
template <class Texts>
py::tuple text_tuple(const Texts& texts) {
  py::list out;
  for (const auto& text : texts)
    out.append(py::str(std::string_view(text).data(), std::string_view(text).size()));
  return py::tuple(out);
}
template <class Texts>
py::frozenset text_set(const Texts& texts) {
  return py::frozenset(text_tuple(texts));
}

}  // namespace vorn_tessary::py_bind
