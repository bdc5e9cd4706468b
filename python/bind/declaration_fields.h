// The declared data classes (VT_FIELD rows): their constructors,
// properties, comparison, printing and hashing, as Python dataclasses have.
#pragma once
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/declaration_classes.h"

namespace vorn_tessary::py_bind {

// Binds the data class `T`, declared as `Name` with VT_FIELD rows, on
// `cls`: a constructor taking the fields (positional or by keyword, or by
// keyword only for a VT_KEYWORDS class; in declared order, with their
// defaults; TypeError naming the field for a value of the wrong type), one
// property per field (without a setter for a read-only one) and, as a
// Python dataclass has: for a VT_VALUE class __eq__ (same class, equal
// fields) and __repr__ ("Name(field=value, ...)"), and __hash__ when all its
// fields are read-only; for a VT_REPR class __repr__ of the fields it names.
// `Fields::field<"name">` are the family's accessors of a field the native
// record keeps another way (field_access, declaration_family.inc): its
// `get(const T&)` and `set(T&, value)` make the property, its `init(T&,
// const py::object&)` (else its `set`) takes the constructor's value, and
// its `check(const T&)` runs once every field is set (a dataclass's
// __post_init__).
namespace detail {
// Calls a field's setter with `value` converted to the type it takes.
template <class T, class V>
void set_field(void (*set)(T&, V), T& out, const py::object& value) {
  set(out, value.cast<std::remove_cvref_t<V>>());
}
}  // namespace detail

// The constructor of def_fields.
template <class T, detail::FixedText Name, class Fields, class Cls>
void def_fields_constructor(Cls& cls) {
  auto params = std::make_shared<const DeclaredParams>(DeclaredParams::constructor(Name.view()));
  auto make = [params](py::args args, py::kwargs kwargs) {
    py::dict rest = kwargs ? py::dict(kwargs) : py::dict();
    std::vector<py::object> values = params->bind(args, rest);
    if (rest.size() > 0) {
      throw TypeError("got an unexpected keyword argument " +
                      py::repr(rest.begin()->first).cast<std::string>());
    }
    auto out = std::make_shared<T>();
    size_t i = 0;
#define VT_FIELD(component, name, type, default_value, access, doc)             \
  if constexpr (Name.view() == #component) {                                    \
    using Access = typename Fields::template field<#name>;                      \
    if constexpr (requires { &Access::init; }) {                                \
      Access::init(*out, values[i]);                                            \
    } else if constexpr (requires { &Access::set; }) {                          \
      detail::set_field(&Access::set, *out, values[i]);                         \
    } else {                                                                    \
      using Member = std::remove_cvref_t<decltype(out->name)>;                  \
      if (!(detail::none_keeps_initial<Member>(type) && values[i].is_none())) { \
        out->name = declared_arg<Member>(*params, i, values[i]);                \
      }                                                                         \
    }                                                                           \
    ++i;                                                                        \
  }
#include "vorn_tessary/component/component_rows.inc"
    // Then each field's check of the whole record, in field order.
#define VT_FIELD(component, name, type, default_value, access, doc)  \
  if constexpr (Name.view() == #component) {                         \
    using Access = typename Fields::template field<#name>;           \
    if constexpr (requires { &Access::check; }) Access::check(*out); \
  }
#include "vorn_tessary/component/component_rows.inc"
    return out;
  };
  {
    py::options no_generated_signature;
    no_generated_signature.disable_function_signatures();
    cls.def(py::init(make), init_doc(Name.view()).c_str());
  }
}

template <class T, detail::FixedText Name, class Fields, bool WithConstructor = true, class Cls>
void def_fields(Cls& cls) {
  if constexpr (WithConstructor) def_fields_constructor<T, Name, Fields>(cls);
#define VT_FIELD(component, name, type, default_value, access, doc)                  \
  if constexpr (Name.view() == #component) {                                         \
    using Access = typename Fields::template field<#name>;                           \
    constexpr bool kReadOnly = std::string_view(detail::access) == detail::readonly; \
    if constexpr (requires { &Access::get; }) {                                      \
      if constexpr (kReadOnly) {                                                     \
        cls.def_property_readonly(#name, &Access::get, doc);                         \
      } else {                                                                       \
        cls.def_property(#name, &Access::get, &Access::set, doc);                    \
      }                                                                              \
    } else if constexpr (kReadOnly) {                                                \
      cls.def_readonly(#name, &T::name, doc);                                        \
    } else {                                                                         \
      cls.def_readwrite(#name, &T::name, doc);                                       \
    }                                                                                \
  }
#include "vorn_tessary/component/component_rows.inc"
  std::vector<std::string> names;
  for (const FieldRow* row : field_rows(Name.view())) names.emplace_back(row->name);
  auto values_of = [names](py::handle self) {
    py::tuple values(names.size());
    for (size_t i = 0; i < names.size(); ++i) values[i] = self.attr(names[i].c_str());
    return values;
  };
  constexpr const char* kShown = detail::repr_fields(Name.view());
  if constexpr (detail::is_value(Name.view()) || kShown != nullptr) {
    std::vector<std::string> shown = names;
    if constexpr (kShown != nullptr) {
      shown.clear();
      for (size_t i = 0, n = detail::param_count(kShown); i < n; ++i) {
        shown.emplace_back(detail::param_piece(kShown, i));
      }
    }
    cls.def("__repr__", [shown](py::handle self) {
      std::string out = py::str(py::type::handle_of(self).attr("__name__")).cast<std::string>() + "(";
      for (size_t i = 0; i < shown.size(); ++i) {
        if (i) out += ", ";
        out += shown[i] + "=" + py::repr(self.attr(shown[i].c_str())).cast<std::string>();
      }
      return out + ")";
    });
  }
  if constexpr (detail::is_value(Name.view())) {
    cls.def("__eq__", [values_of](py::handle self, py::handle other) -> py::object {
      if (!py::type::handle_of(other).is(py::type::handle_of(self))) {
        return py::reinterpret_borrow<py::object>(Py_NotImplemented);
      }
      return py::bool_(values_of(self).equal(values_of(other)));
    });
    if constexpr (detail::frozen_fields(Name.view())) {
      cls.def("__hash__", [values_of](py::handle self) { return py::hash(values_of(self)); });
    }
  }
}

}  // namespace vorn_tessary::py_bind
