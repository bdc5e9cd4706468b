// One typed options record per declared component, made from its option
// rows in vorn_tessary/component/components.inc: `EchoComponentOptions` holds
// the field `times` (int64_t, 1 unless given). A record holds its base's
// fields too. Read once through Options, which checks every given option
// against its declared type (InvalidConfigError naming the component, the
// option and the value), so a native caller passing options on to another
// component is checked as a Python caller is:
//   const auto opts = Options(options, component_name()).read<EchoComponentOptions>();
//   for (int64_t i = 0; i < opts.times; ++i) ...
// Field types by declared type: "str" std::string, "int" int64_t, "float"
// double, "bool" bool, "List[str]" a vector of strings; dicts, other lists,
// callables and Any a `const Json*` into the options (null when not given).
// An optional type, a None default or a required option makes the field a
// std::optional (empty when not given); a literal default is the field's
// initial value. A "bool" flag with a literal default is read as its truth
// value, as Python tests a keyword flag (`if kwargs.get("x", True):`): a
// given None, 0 or "" is false.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "vorn_tessary/component/component.h"

namespace vorn_tessary {

namespace option_record {

enum class Kind { kAny, kText, kInteger, kNumber, kBoolean, kMapping, kList, kTexts };

constexpr std::string_view without_optional(std::string_view type) {
  if (type.starts_with("Optional[") && type.ends_with("]")) return type.substr(9, type.size() - 10);
  return type;
}

// The kind a declared Python type is checked and read as.
constexpr Kind kind_of(std::string_view type) {
  type = without_optional(type);
  if (type == "str") return Kind::kText;
  if (type == "int") return Kind::kInteger;
  if (type == "float") return Kind::kNumber;
  if (type == "bool") return Kind::kBoolean;
  if (type == "List[str]") return Kind::kTexts;
  if (type.starts_with("Dict")) return Kind::kMapping;
  if (type.starts_with("List")) return Kind::kList;
  return Kind::kAny;
}

// Whether the field may be left without a value.
constexpr bool may_be_empty(std::string_view type, const char* default_value) {
  return default_value == nullptr || std::string_view(default_value) == "None" ||
         without_optional(type) != type;
}

template <Kind K>
struct plain {
  using type = const Json*;
};
template <>
struct plain<Kind::kText> {
  using type = std::string;
};
template <>
struct plain<Kind::kInteger> {
  using type = int64_t;
};
template <>
struct plain<Kind::kNumber> {
  using type = double;
};
template <>
struct plain<Kind::kBoolean> {
  using type = bool;
};
template <>
struct plain<Kind::kTexts> {
  using type = std::vector<std::string>;
};

template <Kind K, bool Empty>
struct field {
  using type = std::conditional_t<Empty && !std::is_pointer_v<typename plain<K>::type>,
                                  std::optional<typename plain<K>::type>, typename plain<K>::type>;
};

// A field's initial value from its declared default (a Python literal).
template <class T>
T initial(const char* default_value) {
  const std::string_view d = default_value ? default_value : "None";
  if constexpr (std::is_same_v<T, bool>) {
    return d == "True";
  } else if constexpr (std::is_same_v<T, int64_t>) {
    return std::strtoll(default_value, nullptr, 10);
  } else if constexpr (std::is_same_v<T, double>) {
    return std::strtod(default_value, nullptr);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return d.size() >= 2 ? std::string(d.substr(1, d.size() - 2)) : std::string();
  } else {
    return T{};
  }
}

// Reads option `name` into `field`, checked against `K`; a field not given
// keeps its initial value.
template <Kind K, class T>
void read(const Options& options, std::string_view name, T& field) {
  if constexpr (K == Kind::kText) {
    if (auto v = options.text(name)) field = std::move(*v);
  } else if constexpr (K == Kind::kInteger) {
    if (auto v = options.integer(name)) field = *v;
  } else if constexpr (K == Kind::kNumber) {
    if (auto v = options.number(name)) field = *v;
  } else if constexpr (K == Kind::kBoolean) {
    if constexpr (std::is_same_v<T, bool>) {
      field = options.truthy(name, field);
    } else if (auto v = options.boolean(name)) {
      field = *v;
    }
  } else if constexpr (K == Kind::kTexts) {
    if (auto v = options.texts(name)) field = std::move(*v);
  } else if constexpr (K == Kind::kMapping) {
    field = options.mapping(name);
  } else if constexpr (K == Kind::kList) {
    field = options.list(name);
  } else {
    field = options.raw(name);
  }
}

// The root of the records: a component without a base.
struct none {};
inline void read_fields(none&, const Options&) {}

}  // namespace option_record

// The records: each component row opens its record (deriving from its
// base's), each option row adds a field. A component's option rows follow
// its component row. The rows open and close braces across macros, which
// the formatter cannot follow.
// clang-format off
namespace option_record {
using noneOptions = none;
struct Unused_ {
#define VT_COMPONENT(cls, module, base, extra, init, doc) \
  };                                                      \
  struct cls##Options : base##Options {                   \
    static constexpr std::string_view kComponent = #cls;
#define VT_OPTION(cls, name, py_type, default_value, doc)                                           \
  static_assert(kComponent == #cls, #cls "'s option rows must follow its component row");           \
  using name##_type = field<kind_of(py_type), may_be_empty(py_type, default_value)>::type;          \
  name##_type name = initial<name##_type>(default_value);
#define required nullptr
#include "vorn_tessary/component/component_rows.inc"
#undef required
};

// Reading a record: its base's fields, then its own.
inline void read_fields_unused_() {
#define VT_COMPONENT(cls, module, base, extra, init, doc)               \
  }                                                                     \
  inline void read_fields(cls##Options& record, const Options& options) { \
    read_fields(static_cast<base##Options&>(record), options);
#define VT_OPTION(cls, name, py_type, default_value, doc) \
  read<kind_of(py_type)>(options, #name, record.name);
#include "vorn_tessary/component/component_rows.inc"
}

// clang-format on
}  // namespace option_record

#define VT_COMPONENT(cls, module, base, extra, init, doc) using option_record::cls##Options;
#include "vorn_tessary/component/component_rows.inc"

template <class Record>
Record Options::read() const {
  Record record;
  read_fields(record, *this);
  return record;
}

}  // namespace vorn_tessary
