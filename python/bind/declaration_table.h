// The declaration table's rows (vorn_tessary/component/component_rows.inc)
// as the binding reads them: at run time through the lookups below
// (declaration.cc), and while compiling as constant arrays with the
// queries that choose what a class binds and the native types its
// declared parameters convert to (detail::).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/binding.h"

namespace vorn_tessary::py_bind {

struct ComponentRow {
  const char* name;
  const char* module;
  const char* base;   // "none" for a root
  const char* extra;  // "none" unless an optional extra provides it
  const char* init;   // constructor parameters
  const char* doc;
};
struct OptionRow {
  const char* component;
  const char* name;
  const char* type;
  const char* default_value;  // null when required
  const char* doc;
};
struct OperationRow {
  const char* component;
  const char* name;
  const char* params;
  const char* returns;
  const char* doc;
};
// A field of a data class (VT_FIELD): `read_only` fields are set by the
// constructor only.
struct FieldRow {
  const char* component;
  const char* name;
  const char* type;
  const char* default_value;  // null when required
  bool read_only;
  const char* doc;
};

// A module function (VT_FUNCTION) and a module constant (VT_CONSTANT).
struct FunctionRow {
  const char* module;
  const char* name;
  const char* params;
  const char* returns;
  const char* doc;
};
struct ConstantRow {
  const char* module;
  const char* name;
  const char* type;
  const char* doc;
};

// The rows; std::logic_error for an undeclared name (a fault of the binding).
const ComponentRow& component_row(std::string_view component);
// The component's own row for the operation, else its base's.
const OperationRow& operation_row(std::string_view component, std::string_view operation);
// The component's options, then its base's.
std::vector<const OptionRow*> option_rows(std::string_view component);
// The data class's fields, in declared order (none for another class).
std::vector<const FieldRow*> field_rows(std::string_view component);
// The constructor's declared parameters: the init column, or for a data
// class its fields ("name: str, times: int = 1").
std::string init_params(std::string_view component);

// "Name(parameters)\n--\n\ndoc": Python reads the signature off a class's
// docstring for `inspect.signature` and shows the rest as its `__doc__`.
std::string class_doc(std::string_view component);
// "__init__(self, /, parameters)\n--\n\ndoc" for the constructor.
std::string init_doc(std::string_view component);
// "name(self, /, parameters, *, options, **kwargs)\n--\n\ndoc", the same for
// a method; "name(self, /, parameters)\n--\n\ndoc" for one without keyword
// options. Records which of the two the operation is, for
// component_table().
std::string operation_doc(std::string_view component, std::string_view operation, bool takes_options = true);
// The number of declared parameters of the operation.
size_t declared_param_count(std::string_view component, std::string_view operation);

namespace detail {

// A string literal as a template argument: a declaration's class name or
// parameter list, read while compiling.
template <size_t N>
struct FixedText {
  char text[N];
  constexpr FixedText(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
  constexpr std::string_view view() const { return {text, N - 1}; }
  constexpr const char* c_str() const { return text; }
};

template <class T>
concept complete = requires {
  sizeof(T);
};
template <class>
inline constexpr bool always_false = false;

// The native type a declared Python annotation converts to: "str" a
// string (and so "str | os.PathLike[str]", a path given either way), "int" a 64-bit integer, "float" a
// double, "bool", "List[str]" a vector of strings, other lists and dicts Json, anything else (Any, a
// callable, a class) the Python object itself; Optional[...] of a plain
// type an optional of it.
enum class ParamKind { kText, kInteger, kNumber, kBoolean, kTexts, kJson, kObject };
struct ParamType {
  ParamKind kind;
  bool optional;
};

constexpr std::string_view strip_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// The `index`th of the top-level comma-separated pieces of `params` (a
// bare `*`, the keyword-only marker, is no piece); the number of pieces
// when `count` is given, and the index of the first piece after the marker
// (the number of pieces without one) when `keywords_from` is.
constexpr std::string_view param_piece(std::string_view params, size_t index, size_t* count = nullptr,
                                       size_t* keywords_from = nullptr) {
  int depth = 0;
  char quote = 0;
  size_t start = 0, n = 0;
  size_t marker = std::string_view::npos;
  std::string_view found;
  for (size_t i = 0; i <= params.size(); ++i) {
    const char c = i < params.size() ? params[i] : ',';
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '[' || c == '(' || c == '{') {
      ++depth;
    } else if (c == ']' || c == ')' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      std::string_view piece = strip_spaces(params.substr(start, i - start));
      if (piece == "*") {
        marker = n;
      } else if (!piece.empty()) {
        if (n == index) found = piece;
        ++n;
      }
      start = i + 1;
    }
  }
  if (count) *count = n;
  if (keywords_from) *keywords_from = marker == std::string_view::npos ? n : marker;
  return found;
}

constexpr size_t param_count(std::string_view params) {
  size_t n = 0;
  param_piece(params, 0, &n);
  return n;
}

// The number of parameters that may be given by position: those before a
// bare `*`, else all.
constexpr size_t positional_count(std::string_view params) {
  size_t n = 0;
  param_piece(params, 0, nullptr, &n);
  return n;
}

// The position of `c` in `s`, or npos. Not std::string_view::find: under
// the sanitizers GCC cannot evaluate its null test of a pointer into a
// template argument's text at compile time.
constexpr size_t index_of(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == c) return i;
  }
  return std::string_view::npos;
}

constexpr ParamType param_type(std::string_view params, size_t index) {
  std::string_view piece = param_piece(params, index);
  const size_t colon = index_of(piece, ':');
  std::string_view type = colon == std::string_view::npos ? "Any" : piece.substr(colon + 1);
  int depth = 0;
  for (size_t i = 0; i < type.size(); ++i) {
    if (type[i] == '[') ++depth;
    if (type[i] == ']') --depth;
    if (type[i] == '=' && depth == 0) {
      type = type.substr(0, i);
      break;
    }
  }
  type = strip_spaces(type);
  bool optional = false;
  if (type.starts_with("Optional[") && type.ends_with("]")) {
    type = type.substr(9, type.size() - 10);
    optional = true;
  }
  if (type == "str" || type == "str | os.PathLike[str]") return {ParamKind::kText, optional};
  if (type == "int") return {ParamKind::kInteger, optional};
  if (type == "float") return {ParamKind::kNumber, optional};
  if (type == "bool") return {ParamKind::kBoolean, optional};
  if (type == "List[str]") return {ParamKind::kTexts, optional};
  if (type.starts_with("List[") || type.starts_with("Dict[")) return {ParamKind::kJson, false};
  return {ParamKind::kObject, false};
}

template <ParamKind K>
struct param_kind_type {
  using type = py::object;
};
template <>
struct param_kind_type<ParamKind::kText> {
  using type = std::string;
};
template <>
struct param_kind_type<ParamKind::kInteger> {
  using type = int64_t;
};
template <>
struct param_kind_type<ParamKind::kNumber> {
  using type = double;
};
template <>
struct param_kind_type<ParamKind::kBoolean> {
  using type = bool;
};
template <>
struct param_kind_type<ParamKind::kTexts> {
  using type = std::vector<std::string>;
};
template <>
struct param_kind_type<ParamKind::kJson> {
  using type = Json;
};

template <ParamKind K, bool Optional>
struct param_native {
  using type = std::conditional_t<Optional, std::optional<typename param_kind_type<K>::type>,
                                  typename param_kind_type<K>::type>;
};

// The native type of the `I`th declared parameter of `Params`.
template <FixedText Params, size_t I>
struct declared_param {
  static constexpr ParamType declared = param_type(Params.view(), I);
  using type = typename param_native<declared.kind, declared.optional>::type;
};

// The rows, also read while compiling (to choose which operations a class
// binds). An option's default is null when it is required; a package row
// is (package, summary line).
inline constexpr const char* required = nullptr;
inline constexpr ComponentRow kComponents[] = {
#define VT_COMPONENT(cls, module, base, extra, init, doc) {#cls, module, #base, #extra, init, doc},
#include "vorn_tessary/component/component_rows.inc"
};
inline constexpr OperationRow kOperations[] = {
#define VT_OPERATION(cls, name, params, returns, doc) {#cls, #name, params, returns, doc},
#include "vorn_tessary/component/component_rows.inc"
};
inline constexpr OptionRow kOptions[] = {
#define VT_OPTION(cls, name, type, default_value, doc) {#cls, #name, type, default_value, doc},
#include "vorn_tessary/component/component_rows.inc"
};
inline constexpr const char* readonly = "readonly";
inline constexpr const char* readwrite = "readwrite";
inline constexpr FieldRow kFields[] = {
#define VT_FIELD(cls, name, type, default_value, access, doc) \
  {#cls, #name, type, default_value, std::string_view(access) == readonly, doc},
#include "vorn_tessary/component/component_rows.inc"
};
inline constexpr std::pair<const char*, const char*> kOverrides[] = {
#define VT_OVERRIDE(cls, operation) {#cls, #operation},
#include "vorn_tessary/component/component_rows.inc"
};
inline constexpr const char* kValues[] = {
#define VT_VALUE(cls) #cls,
#include "vorn_tessary/component/component_rows.inc"
};
// Each list ends in an empty row, so a table without such rows still
// compiles.
inline constexpr const char* kKeywordClasses[] = {
#define VT_KEYWORDS(cls) #cls,
#include "vorn_tessary/component/component_rows.inc"
    ""};
inline constexpr std::pair<const char*, const char*> kReprs[] = {
#define VT_REPR(cls, fields) {#cls, fields},
#include "vorn_tessary/component/component_rows.inc"
    {"", ""}};
inline constexpr std::pair<const char*, const char*> kPackages[] = {
#define VT_PACKAGE(module, doc) {module, doc},
#include "vorn_tessary/component/component_rows.inc"
};
inline constexpr const char* kModules[] = {
#define VT_MODULE(module) module,
#include "vorn_tessary/component/component_rows.inc"
};
// Each of these ends in an empty row too.
inline constexpr std::pair<const char*, const char*> kFamilies[] = {
#define VT_FAMILY(family, module) {#family, module},
#include "vorn_tessary/component/component_rows.inc"
    {"", ""}};
inline constexpr FunctionRow kFunctions[] = {
#define VT_FUNCTION(module, name, params, returns, doc) {module, #name, params, returns, doc},
#include "vorn_tessary/component/component_rows.inc"
    {"", "", "", "", ""}};
inline constexpr ConstantRow kConstants[] = {
#define VT_CONSTANT(module, name, type, doc) {module, #name, type, doc},
#include "vorn_tessary/component/component_rows.inc"
    {"", "", "", ""}};
// (class, group) of the VT_OPTIONS rows.
inline constexpr std::pair<const char*, const char*> kOptionUses[] = {
#define VT_OPTIONS(cls, group) {#cls, #group},
#include "vorn_tessary/component/component_rows.inc"
    {"", ""}};

// Whether a VT_FAMILY row of `family` names `module`, or a package prefix
// of it.
constexpr bool family_owns(std::string_view family, std::string_view module) {
  for (const auto& [name, owned] : kFamilies) {
    if (name != family || family.empty()) continue;
    const std::string_view m = owned;
    if (m.ends_with(".") ? module.starts_with(m) : module == m) return true;
  }
  return false;
}

constexpr std::string_view base_of(std::string_view component) {
  for (const ComponentRow& row : kComponents) {
    if (row.name == component) return row.base;
  }
  return "none";
}

// Whether `owner` is `component` or one of its declared bases.
constexpr bool is_or_derives(std::string_view component, std::string_view owner) {
  for (std::string_view c = component; c != "none"; c = base_of(c)) {
    if (c == owner) return true;
  }
  return false;
}

// Whether `owner`'s row of `operation` is the one `component` has: its own,
// else its nearest base's.
constexpr bool operation_of(std::string_view component, std::string_view owner, std::string_view operation) {
  // Every operation row is asked about every component of a family: the
  // owner's place in the component's bases answers most of them at once.
  if (!is_or_derives(component, owner)) return false;
  for (std::string_view c = component; c != "none";) {
    for (const OperationRow& op : kOperations) {
      if (op.component == c && op.name == operation) return c == owner;
    }
    std::string_view base = "none";
    for (const ComponentRow& row : kComponents) {
      if (row.name == c) base = row.base;
    }
    c = base;
  }
  return false;
}

// The declared parameters of `component`'s operation (its own row, else
// its nearest base's).
constexpr std::string_view operation_params(std::string_view component, std::string_view operation) {
  for (std::string_view c = component; c != "none"; c = base_of(c)) {
    for (const OperationRow& op : kOperations) {
      if (op.component == c && op.name == operation) return op.params;
    }
  }
  return {};
}

// Whether the class is a data class (has VT_FIELD rows), and whether it
// compares and prints by its fields (VT_VALUE).
constexpr bool has_fields(std::string_view component) {
  for (const FieldRow& row : kFields) {
    if (row.component == component) return true;
  }
  return false;
}
constexpr bool is_value(std::string_view component) {
  for (const char* name : kValues) {
    if (name == component) return true;
  }
  return false;
}
// Whether the data class takes its fields by keyword only (VT_KEYWORDS).
constexpr bool keyword_fields(std::string_view component) {
  for (const char* name : kKeywordClasses) {
    if (name == component && !component.empty()) return true;
  }
  return false;
}
// The fields the data class prints (VT_REPR), or null: every field of a
// value class, none of another.
constexpr const char* repr_fields(std::string_view component) {
  for (const auto& [name, fields] : kReprs) {
    if (name == component && !component.empty()) return fields;
  }
  return nullptr;
}
// Whether every field of the data class is read-only (a value class that
// hashes).
constexpr bool frozen_fields(std::string_view component) {
  bool any = false;
  for (const FieldRow& row : kFields) {
    if (row.component != component) continue;
    if (!row.read_only) return false;
    any = true;
  }
  return any;
}
// Whether a None given for a field annotated `type` leaves a native member
// of type `M` at its initial value: an Optional annotation over a member
// that holds no None.
template <class M>
constexpr bool none_keeps_initial(std::string_view type) {
  if constexpr (requires {
                  typename M::value_type;
                  requires std::is_same_v<M, std::optional<typename M::value_type>>;
                }) {
    return false;
  } else if constexpr (std::is_same_v<M, py::object>) {
    return false;
  } else {
    return type.starts_with("Optional[");
  }
}

template <class T, FixedText Params, size_t... I>
constexpr bool constructible_from(std::index_sequence<I...>) {
  return std::is_constructible_v<T, typename declared_param<Params, I>::type...>;
}

}  // namespace detail

}  // namespace vorn_tessary::py_bind
