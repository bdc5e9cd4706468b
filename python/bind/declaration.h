// The components' declarations (vorn_tessary/component/components.inc) at the Python
// boundary: docstrings with signatures for classes and operations, one
// general binder of a native operation whose parameters are the declared
// ones, and one of a constructor. A family's binding file binds its
// declared classes through python/bind/declaration_family.inc; these are
// its parts, and the binders of what a file binds by hand. A declared
// module function (VT_FUNCTION) is bound by def_function, a declared
// constant (VT_CONSTANT) set by def_constant:
//   def_declared<&BaseIndexer::index_chunks>(cls, "VectorDBIndexer", "index_chunks");
//   def_function<&url_guard::allowed_hosts>(m, "allowed_hosts");
//   def_constant(m, "COORDINATES_LENGTH", py::cast(COORDINATES_LENGTH));
// A declaration that does not match the native operation's (or function's)
// parameters fails the import of the module, so the two cannot drift apart.
#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/bind/binding.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/component/option_records.h"
// The headers of the declared components that name theirs in the table
// (VT_HEADER rows), so their family's binding lines see their classes; made
// by the build (cmake/declared-headers.cmake).
#include "python/bind/declared_headers.h"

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
std::string operation_doc(std::string_view component, std::string_view operation,
                          bool takes_options = true);
// The number of declared parameters of the operation.
size_t declared_param_count(std::string_view component, std::string_view operation);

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
      kArity > 0 && std::is_same_v<std::remove_cvref_t<std::tuple_element_t<(kArity > 0 ? kArity - 1 : 0),
                                                                             std::tuple<A..., void>>>,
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
concept complete = requires { sizeof(T); };
template <class>
inline constexpr bool always_false = false;

// The native type a declared Python annotation converts to: "str" a
// string (and so "str | os.PathLike[str]", a path given either way), "int" a 64-bit integer, "float" a double, "bool", "List[str]" a
// vector of strings, other lists and dicts Json, anything else (Any, a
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
template <> struct param_kind_type<ParamKind::kText> { using type = std::string; };
template <> struct param_kind_type<ParamKind::kInteger> { using type = int64_t; };
template <> struct param_kind_type<ParamKind::kNumber> { using type = double; };
template <> struct param_kind_type<ParamKind::kBoolean> { using type = bool; };
template <> struct param_kind_type<ParamKind::kTexts> { using type = std::vector<std::string>; };
template <> struct param_kind_type<ParamKind::kJson> { using type = Json; };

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

// Whether `owner`'s row of `operation` is the one `component` has: its own,
// else its nearest base's.
constexpr bool operation_of(std::string_view component, std::string_view owner, std::string_view operation) {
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
  if constexpr (requires { typename M::value_type; requires std::is_same_v<M, std::optional<typename M::value_type>>; }) {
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
      return make.template operator()<Made>(std::move(args), std::move(kwargs), std::make_index_sequence<kCount>{});
    };
  };
  if constexpr (std::is_void_v<Alias>) {
    return def_init(cls, Name.view(), py::init(made.template operator()<T>()));
  } else {
    return def_init(cls, Name.view(), py::init(made.template operator()<T>(), made.template operator()<Alias>()));
  }
}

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
template <class Root, detail::FixedText Component, detail::FixedText Operation, class Adapter, class R, class Native,
          class... A>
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
    py::function fn = defined.load(std::memory_order_relaxed) == 0 ? py::function()
                                                                     : py::get_override(self, python_name);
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
          }(std::make_index_sequence<kDeclared>{});
        }
        try {
          return native_value<R>(result);
        } catch (const py::cast_error&) {
          throw TypeError(py::str(py::type::handle_of(fn.attr("__self__")).attr("__name__")).cast<std::string>() +
                          "." + std::string(Operation.view()) +
                          "() returned a value of the wrong type: " + py::repr(result).cast<std::string>());
        }
      }
    }
  }
  return native();
}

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
      throw TypeError("got an unexpected keyword argument " + py::repr(rest.begin()->first).cast<std::string>());
    }
    auto out = std::make_shared<T>();
    size_t i = 0;
#define VT_FIELD(component, name, type, default_value, access, doc)                                  \
  if constexpr (Name.view() == #component) {                                                        \
    using Access = typename Fields::template field<#name>;                                         \
    if constexpr (requires { &Access::init; }) {                                                    \
      Access::init(*out, values[i]);                                                                \
    } else if constexpr (requires { &Access::set; }) {                                              \
      detail::set_field(&Access::set, *out, values[i]);                                            \
    } else {                                                                                        \
      using Member = std::remove_cvref_t<decltype(out->name)>;                                      \
      if (!(detail::none_keeps_initial<Member>(type) && values[i].is_none())) {                     \
        out->name = declared_arg<Member>(*params, i, values[i]);                                    \
      }                                                                                             \
    }                                                                                               \
    ++i;                                                                                            \
  }
#include "vorn_tessary/component/component_rows.inc"
    // Then each field's check of the whole record, in field order.
#define VT_FIELD(component, name, type, default_value, access, doc)                                  \
  if constexpr (Name.view() == #component) {                                                        \
    using Access = typename Fields::template field<#name>;                                         \
    if constexpr (requires { &Access::check; }) Access::check(*out);                                \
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
#define VT_FIELD(component, name, type, default_value, access, doc)                                  \
  if constexpr (Name.view() == #component) {                                                        \
    using Access = typename Fields::template field<#name>;                                         \
    constexpr bool kReadOnly = std::string_view(detail::access) == detail::readonly;                \
    if constexpr (requires { &Access::get; }) {                                                     \
      if constexpr (kReadOnly) {                                                                    \
        cls.def_property_readonly(#name, &Access::get, doc);                                        \
      } else {                                                                                      \
        cls.def_property(#name, &Access::get, &Access::set, doc);                                   \
      }                                                                                             \
    } else if constexpr (kReadOnly) {                                                               \
      cls.def_readonly(#name, &T::name, doc);                                                       \
    } else {                                                                                        \
      cls.def_readwrite(#name, &T::name, doc);                                                      \
    }                                                                                               \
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
  cls.def(name.c_str(),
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

// What a family (declaration_family.inc) binds when it says nothing of its
// own: every declared name of its VT_FAMILY rows' modules, nothing by hand.
// Found by the family's unqualified lookup when its namespace declares
// none of these names.
constexpr bool owns(std::string_view) { return false; }
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}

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
          auto call = [&]<size_t... I>(auto&& value_at, std::index_sequence<I...>) -> PyObject* {
            std::tuple<detail::by_value<std::tuple_element_t<I, Args>>...> native{
                declared_arg<detail::by_value<std::tuple_element_t<I, Args>>>(*params, I, value_at(I))...};
            if constexpr (std::is_void_v<R>) {
              std::invoke(Fn, std::get<I>(native)...);
              return Py_NewRef(Py_None);
            } else if constexpr (std::is_base_of_v<py::handle, std::remove_cvref_t<R>>) {
              return py::reinterpret_borrow<py::object>(std::invoke(Fn, std::get<I>(native)...)).release().ptr();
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
          for (Py_ssize_t k = 0; k < nargs; ++k) given[static_cast<size_t>(k)] = py::reinterpret_borrow<py::object>(args[k]);
          py::dict rest;
          const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
          for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (PyDict_SetItem(rest.ptr(), PyTuple_GET_ITEM(kwnames, k), args[nargs + k]) < 0) {
              throw py::error_already_set();
            }
          }
          std::vector<py::object> values = params->bind(py::reinterpret_borrow<py::args>(given), rest);
          if (rest.size() > 0) {
            throw TypeError("got an unexpected keyword argument " + py::repr(rest.begin()->first).cast<std::string>());
          }
          return call([&](size_t i) -> const py::object& { return values[i]; }, std::make_index_sequence<kArity>{});
        });
      }));
  py::object fn = py::reinterpret_steal<py::object>(PyCFunction_NewEx(&def, nullptr, m.attr("__name__").ptr()));
  if (!fn) throw py::error_already_set();
  m.attr(text.c_str()) = fn;
  note_bound(m, name);
}

// Sets the declared constant `name` (a VT_CONSTANT row) on `m` to `value`.
void def_constant(py::module_& m, std::string_view name, py::object value);

// The declaration table for Python: a list of (name, module, base, extra,
// init, doc, options, operations), options as (name, type, default or
// None, doc) and operations as (name, parameters, result type, doc, takes
// keyword options).
py::list component_table();
// {package: summary line} of the declared packages (VT_PACKAGE rows).
py::dict package_table();
// The modules whose stubs are made from their run-time names (VT_MODULE rows).
py::list module_table();
// The module functions: (module, name, parameters, result type, doc, the
// native submodule that binds it or None).
py::list function_table();
// The module constants: (module, name, type, doc, the native submodule
// that sets it or None).
py::list constant_table();
// The VT_FAMILY rows: (family, module).
py::list family_table();
// {group: [class, ...]} of the VT_OPTIONS rows.
py::dict option_group_table();

}  // namespace vorn_tessary::py_bind
