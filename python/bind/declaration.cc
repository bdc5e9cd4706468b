/*
 * Turns the static declaration rows into three things: docstrings with text signatures, run-time
 * binding of Python call arguments, and tables that Python code can read. Parameter text is split
 * by parse_params, and both the signatures and DeclaredParams build on that one parse, so what
 * help() shows and what a call accepts agree. Lookups by component climb the base chain, except
 * for data-class fields. Two process-wide registries are filled as a side effect of binding, and
 * the table functions read them, so the tables are complete only after the binders have run. An
 * undeclared name throws std::logic_error.
 */
#include "python/bind/declaration.h"

#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "vorn_tessary/component/component.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/utils/regex.h"

namespace vorn_tessary::py_bind {
namespace {

using detail::kComponents;
using detail::kOperations;
using detail::kOptions;
using detail::kPackages;

// "Component.operation" of the operations bound without keyword options.
std::set<std::string, std::less<>>& plain_operations() {
  // Allocated once on first use and not freed, so no destructor runs at process exit while
  // something might still read it.
  static auto* names = new std::set<std::string, std::less<>>();
  return *names;
}

// Null for an unknown name. The base walks below end on that null, when a component's base names
// no row, so a chain of bases must not loop back on itself.
const ComponentRow* find_component(std::string_view name) {
  for (const ComponentRow& row : kComponents) {
    if (name == row.name) return &row;
  }
  return nullptr;
}

// One declared parameter: "name: Type = default" split into its parts.
struct Param {
  std::string name;
  std::string annotation;
  // Kept as Python source text: a default of '' is two quote characters here, so it still counts
  // as given.
  std::string default_value;  // empty when required
};

// The pieces between the commas outside brackets and quotes.
std::vector<std::string> split_top(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0, n = detail::param_count(text); i < n; ++i) {
    out.emplace_back(detail::param_piece(text, i));
  }
  return out;
}

// Strips spaces only; tabs and newlines stay. For " 5 " b and e are both 1, so one character is
// kept; an empty or all-space text gives an empty string.
std::string trimmed(std::string_view s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// "top_k: int = 5" becomes name "top_k", annotation "int" and default "5".
std::vector<Param> parse_params(std::string_view text) {
  std::vector<Param> out;
  for (const std::string& piece : split_top(text)) {
    Param p;
    std::string rest = piece;
    // The default follows the first "=" outside the annotation's brackets.
    size_t eq = std::string::npos;
    int depth = 0;
    for (size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '[') ++depth;
      if (rest[i] == ']') --depth;
      if (rest[i] == '=' && depth == 0) {
        eq = i;
        break;
      }
    }
    // The default is cut off before the colon is looked for, so a colon inside a default, as in
    // "sep = ':'", is not taken for the start of an annotation.
    if (eq != std::string::npos) {
      p.default_value = trimmed(rest.substr(eq + 1));
      rest = rest.substr(0, eq);
    }
    size_t colon = rest.find(':');
    // Without a colon find gives npos, substr then takes all of `rest`, and the annotation stays
    // empty.
    p.name = trimmed(rest.substr(0, colon));
    if (colon != std::string::npos) p.annotation = trimmed(rest.substr(colon + 1));
    out.push_back(std::move(p));
  }
  return out;
}

// Parameters as a text signature shows them: names and defaults only, and
// the keyword-only marker of `text` where it stands.
std::string signature_params(std::string_view text) {
  const std::vector<Param> params = parse_params(text);
  const size_t positional = detail::positional_count(text);
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    if (!out.empty()) out += ", ";
    // Goes after the separator, so "a: int, *, b: int = 2" shows as "a, *, b=2". Without a marker,
    // positional equals the number of parameters and no index reaches it.
    if (i == positional) out += "*, ";
    out += params[i].name;
    if (!params[i].default_value.empty()) out += "=" + params[i].default_value;
  }
  return out;
}

}  // namespace

const ComponentRow& component_row(std::string_view component) {
  if (const ComponentRow* row = find_component(component)) return *row;
  throw std::logic_error("undeclared component " + std::string(component));
}

// The component's own rows are searched before its base's, so a redeclared operation wins over the
// inherited one. The row returned may therefore carry a base's name in its component field.
const OperationRow& operation_row(std::string_view component, std::string_view operation) {
  for (const ComponentRow* c = &component_row(component); c; c = find_component(c->base)) {
    for (const OperationRow& row : kOperations) {
      if (c->name == std::string_view(row.component) && operation == row.name) return row;
    }
  }
  throw std::logic_error("undeclared operation " + std::string(component) + "." + std::string(operation));
}

// Own options first, then each base's in turn. Repeats are not removed, so an option should be
// declared at one level of a chain only.
std::vector<const OptionRow*> option_rows(std::string_view component) {
  std::vector<const OptionRow*> out;
  for (const ComponentRow* c = &component_row(component); c; c = find_component(c->base)) {
    for (const OptionRow& row : kOptions) {
      if (c->name == std::string_view(row.component)) out.push_back(&row);
    }
  }
  return out;
}

// Unlike option_rows this does not climb to the base; an empty result sends init_params to the
// component's written init text.
std::vector<const FieldRow*> field_rows(std::string_view component) {
  std::vector<const FieldRow*> out;
  for (const FieldRow& row : detail::kFields) {
    if (component == row.component) out.push_back(&row);
  }
  return out;
}

// Writes the fields in the same "name: Type = default" form that parse_params reads, so both
// sources of a constructor's parameters go down one path. A keyword-only class with fields x and
// y=2 gives "*, x: int, y: int = 2"; the leading "*" makes `out` non-empty, which puts the comma
// before x.
std::string init_params(std::string_view component) {
  std::vector<const FieldRow*> fields = field_rows(component);
  if (fields.empty()) return component_row(component).init;
  std::string out = detail::keyword_fields(component) ? "*" : "";
  for (const FieldRow* f : fields) {
    if (!out.empty()) out += ", ";
    out += std::string(f->name) + ": " + f->type;
    if (f->default_value) out += " = " + std::string(f->default_value);
  }
  return out;
}

std::string class_doc(std::string_view component) {
  const ComponentRow& row = component_row(component);
  // CPython takes "Name(...)" followed by the "--" line and a blank line as the text signature and
  // shows only the rest as __doc__. The name must come first and the separator must stay exact.
  return std::string(row.name) + "(" + signature_params(init_params(component)) + ")\n--\n\n" + row.doc;
}

// Must run after the class's constructor is bound: it reads the current __init__ and puts a
// wrapper in its place.
void name_subclasses_while_constructing(py::handle cls, std::string_view component) {
  py::object native_init = cls.attr("__init__");
  py::object type = py::reinterpret_borrow<py::object>(cls);
  // In force until this object is destroyed. Otherwise pybind11 would put its own signature ahead
  // of the docstring, and CPython would no longer find the text signature at its start.
  py::options no_generated_signature;
  no_generated_signature.disable_function_signatures();
  cls.attr("__init__") = py::cpp_function(
      [native_init, type](py::handle self, py::args args, py::kwargs kwargs) {
        py::handle actual = py::type::handle_of(self);
        // Compares the instance's actual class, so a subclass calling super().__init__() takes the
        // path below, while the bound class itself needs no renaming.
        if (actual.is(type)) {
          native_init(self, *args, **kwargs);
          return;
        }
        const std::string name = py::str(actual.attr("__name__"));
        // The scope is given the address of `name`, which is declared first so that it is
        // destroyed after the scope. The scope also ends when native_init throws.
        Component::ConstructingAs scope(&name);
        native_init(self, *args, **kwargs);
      },
      py::name("__init__"), py::is_method(cls), init_doc(component).c_str());
}

std::string init_doc(std::string_view component) {
  const ComponentRow& row = component_row(component);
  std::string sig = "self, /";
  if (std::string params = signature_params(init_params(component)); !params.empty()) {
    sig += ", " + params;
  }
  return "__init__(" + sig + ")\n--\n\n" + row.doc;
}

// Counts neither a bare "*" nor the keyword options. def_declared compares it with the native
// arity: one fewer than the native parameters means the last one receives the options.
size_t declared_param_count(std::string_view component, std::string_view operation) {
  return parse_params(operation_row(component, operation).params).size();
}

std::string operation_doc(std::string_view component, std::string_view operation, bool takes_options) {
  const OperationRow& row = operation_row(component, operation);
  if (!takes_options) {
    // Keyed by the component being bound, not by the base whose row was found. component_table
    // reads this to tell whether the operation takes options.
    plain_operations().insert(std::string(component) + "." + std::string(operation));
    std::string params = signature_params(row.params);
    return std::string(row.name) + "(self, /" + (params.empty() ? "" : ", " + params) + ")\n--\n\n" + row.doc;
  }
  std::string sig = "self, /";
  if (std::string params = signature_params(row.params); !params.empty()) {
    sig += ", " + params;
  }
  std::vector<const OptionRow*> options = option_rows(component);
  if (!options.empty()) {
    // The options are keyword-only, after the parameters' own marker if any.
    if (detail::positional_count(row.params) == detail::param_count(row.params)) sig += ", *";
    // With parameter "text: str" and an option times defaulting to 3, the signature reads "(self,
    // /, text, *, times=3, **kwargs)". An option with a null default shows its name alone.
    for (const OptionRow* o : options) {
      sig += ", " + std::string(o->name);
      if (o->default_value) sig += "=" + std::string(o->default_value);
    }
  }
  // Present even when no option is declared, because DeclaredOptions::check lets undeclared names
  // through.
  sig += ", **kwargs";
  return std::string(row.name) + "(" + sig + ")\n--\n\n" + row.doc;
}

DeclaredParams::DeclaredParams(std::string_view component, std::string_view operation)
    : DeclaredParams(FromText{}, std::string(component) + "." + std::string(operation),
                     operation_row(component, operation).params) {}

DeclaredParams DeclaredParams::constructor(std::string_view component) {
  // init_params returns a temporary that the string_view parameter refers to. It lives until the
  // constructor returns, and by then the names and defaults have been copied out.
  return DeclaredParams(FromText{}, std::string(component) + ".__init__", init_params(component));
}

DeclaredParams DeclaredParams::function(std::string_view name) {
  DeclaredParams params(FromText{}, std::string(name), function_row(name).params);
  // A module function has no self, so the counts in its errors are not raised by one.
  params.self_ = 0;
  return params;
}

DeclaredParams::DeclaredParams(FromText, std::string qualname, std::string_view params)
    : qualname_(std::move(qualname)), positional_(detail::positional_count(params)) {
  const py::object& literal = imported("ast").attr("literal_eval");
  for (const Param& p : parse_params(params)) {
    names_.push_back(p.name);
    // A null object marks a required parameter, while a default of None evaluates to a real,
    // non-null object. literal_eval accepts literals only, so a default naming a constant raises
    // here, at binding time. The value is made once and shared by every call, so native code must
    // not change a list or dict default in place.
    defaults_.push_back(p.default_value.empty() ? py::object() : literal(p.default_value));
  }
}

std::vector<py::object> DeclaredParams::bind(const py::args& args, py::dict& kwargs) const {
  // With two positional parameters on a method and four arguments given, the message says it takes
  // 3 and 5 were given. Past this check, the positional branch below cannot reach a keyword-only
  // parameter.
  if (args.size() > positional_) {
    // As Python counts them: self too.
    throw TypeError(qualname_ + "() takes " + std::to_string(positional_ + self_) + " positional argument" +
                    (positional_ + self_ == 1 ? "" : "s") + " but " + std::to_string(args.size() + self_) +
                    (args.size() + self_ == 1 ? " was" : " were") + " given");
  }
  std::vector<py::object> values(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) {
    py::str key(names_[i]);
    const bool by_keyword = kwargs.contains(key);
    if (i < args.size()) {
      if (by_keyword) {
        throw TypeError(qualname_ + "() got multiple values for argument '" + names_[i] + "'");
      }
      values[i] = args[i];
    } else if (by_keyword) {
      values[i] = kwargs[key];
      // Taken keywords are removed so that callers can treat what remains as options or as
      // unexpected arguments. The value is stored first, so it keeps a reference of its own.
      PyDict_DelItem(kwargs.ptr(), key.ptr());
    } else if (defaults_[i]) {
      // The test above is for a null pointer, not Python truth, so defaults of None, 0 and False
      // are used.
      values[i] = defaults_[i];
    } else {
      throw TypeError(qualname_ + "() missing required argument: '" + names_[i] + "'");
    }
  }
  return values;
}

void DeclaredParams::wrong_type(size_t index, const py::object& value) const {
  throw TypeError(qualname_ + "() argument '" + names_[index] +
                  "' has the wrong type: " + py::repr(value).cast<std::string>() + " (" +
                  py::type::of(value).attr("__name__").cast<std::string>() + ")");
}

DeclaredOptions::DeclaredOptions(std::string_view component) {
  for (const OptionRow* row : option_rows(component)) {
    const Kind kind = option_record::kind_of(row->type);
    // A callable option is the caller's own code: the binding's adapter
    // checks its contract where the component uses it.
    if (kind != Kind::kAny) specs_.push_back({py::str(row->name), kind});
  }
}

void DeclaredOptions::check(py::handle self, const py::dict& options) const {
  for (const Spec& spec : specs_) {
    // Returns a borrowed reference, and null both for a missing key and for a failed lookup; only
    // the error indicator tells the two apart.
    PyObject* value = PyDict_GetItemWithError(options.ptr(), spec.name.ptr());
    if (!value) {
      if (PyErr_Occurred()) throw py::error_already_set();
      continue;
    }
    if (value == Py_None) continue;
    // Python's bool is a subclass of int, so PyLong_Check accepts True. Integers and numbers have
    // to rule it out explicitly.
    const bool is_bool = PyBool_Check(value);
    const char* expected = nullptr;
    switch (spec.kind) {
      case Kind::kText:
        if (!PyUnicode_Check(value)) expected = "a string";
        break;
      case Kind::kInteger:
        if (!PyLong_Check(value) || is_bool) expected = "an integer";
        break;
      case Kind::kNumber:
        if (!(PyLong_Check(value) || PyFloat_Check(value)) || is_bool) expected = "a number";
        break;
      case Kind::kBoolean:
        if (!is_bool) expected = "a boolean";
        break;
      case Kind::kMapping:
        if (!PyDict_Check(value)) expected = "a dict";
        break;
      case Kind::kList:
        if (!PyList_Check(value) && !PyTuple_Check(value)) expected = "a list";
        break;
      case Kind::kTexts:
        // A string is itself a sequence of strings, so testing the container first is what refuses
        // "abc" here. An empty list passes.
        if (!PyList_Check(value) && !PyTuple_Check(value)) {
          expected = "a list of strings";
          break;
        }
        for (py::handle item : py::reinterpret_borrow<py::sequence>(value)) {
          if (!PyUnicode_Check(item.ptr())) expected = "a list of strings";
        }
        break;
      // The constructor leaves this kind out of specs_; the case only completes the switch.
      case Kind::kAny:
        break;
    }
    if (!expected) continue;
    throw InvalidConfigError("The option '" + spec.name.cast<std::string>() + "' must be " + expected +
                                 ", got " + py::repr(value).cast<std::string>() + ".",
                             py::type::of(self).attr("__name__").cast<std::string>());
  }
}

// Each entry lists only what the component itself declares; a reader follows the base name for the
// inherited rest.
py::list component_table() {
  py::list table;
  for (const ComponentRow& c : kComponents) {
    py::list options, operations;
    for (const OptionRow& o : kOptions) {
      if (c.name != std::string_view(o.component)) continue;
      options.append(py::make_tuple(
          o.name, o.type, o.default_value ? py::object(py::str(o.default_value)) : py::none(), o.doc));
    }
    for (const OperationRow& o : kOperations) {
      if (c.name != std::string_view(o.component)) continue;
      // An operation not bound yet also reads as taking options, so the table should be built
      // after the classes are bound.
      const bool plain = plain_operations().count(std::string(c.name) + "." + o.name) > 0;
      operations.append(py::make_tuple(o.name, o.params, o.returns, o.doc, !plain));
    }
    table.append(
        py::make_tuple(c.name, c.module, c.base, c.extra, init_params(c.name), c.doc, options, operations));
  }
  return table;
}

namespace {
// The native submodule each bound function and constant is on.
std::map<std::string, std::string, std::less<>>& bound_in() {
  static auto* homes = new std::map<std::string, std::string, std::less<>>();
  return *homes;
}
py::object home_of(std::string_view name) {
  // The map's transparent std::less<> lets a string_view be looked up without building a string.
  auto it = bound_in().find(name);
  return it == bound_in().end() ? py::object(py::none()) : py::object(py::str(it->second));
}
}  // namespace

// Scans the whole table instead of stopping at the first match, so a name declared twice is an
// error, even in two different modules. An empty name is refused because the table may hold
// placeholder rows with one.
const FunctionRow& function_row(std::string_view name) {
  const FunctionRow* found = nullptr;
  for (const FunctionRow& row : detail::kFunctions) {
    if (name != row.name) continue;
    if (found) throw std::logic_error("function " + std::string(name) + " declared twice");
    found = &row;
  }
  if (!found || name.empty()) throw std::logic_error("undeclared function " + std::string(name));
  return *found;
}

std::string function_doc(std::string_view name) {
  const FunctionRow& row = function_row(name);
  return std::string(row.name) + "(" + signature_params(row.params) + ")\n--\n\n" + row.doc;
}

void note_bound(py::handle m, std::string_view name) {
  // Functions and constants share this map by bare name, and a later binding of the same name
  // replaces the earlier module.
  bound_in()[std::string(name)] = py::str(m.attr("__name__")).cast<std::string>();
}

void def_constant(py::module_& m, std::string_view name, py::object value) {
  const ConstantRow* found = nullptr;
  for (const ConstantRow& row : detail::kConstants) {
    if (name == row.name && !name.empty()) found = &row;
  }
  // Checked before the attribute is set, so an undeclared name leaves the module unchanged.
  if (!found) throw std::logic_error("undeclared constant " + std::string(name));
  m.attr(py::str(std::string(name))) = std::move(value);
  note_bound(m, name);
}

py::object python_pattern(const re::Pattern& pattern) {
  // The flags are passed on unconverted, so they must have the bit values of Python's re module.
  return imported("re").attr("compile")(pattern.pattern(), pattern.flags());
}

py::list function_table() {
  py::list table;
  for (const FunctionRow& row : detail::kFunctions) {
    // Rows with an empty name are skipped. The last item is None for a function that no binder has
    // recorded.
    if (*row.name)
      table.append(py::make_tuple(row.module, row.name, row.params, row.returns, row.doc, home_of(row.name)));
  }
  return table;
}

py::list constant_table() {
  py::list table;
  for (const ConstantRow& row : detail::kConstants) {
    if (*row.name) table.append(py::make_tuple(row.module, row.name, row.type, row.doc, home_of(row.name)));
  }
  return table;
}

py::list family_table() {
  py::list table;
  for (const auto& [family, module] : detail::kFamilies) {
    if (*family) table.append(py::make_tuple(family, module));
  }
  return table;
}

py::dict option_group_table() {
  py::dict table;
  for (const auto& [cls, group] : detail::kOptionUses) {
    if (!*cls) continue;
    py::str key(group);
    if (!table.contains(key)) table[key] = py::list();
    // The cast yields another reference to the list already in the table, so the append changes
    // that list. Rows (A, g), (B, g) and (C, h) give {"g": ["A", "B"], "h": ["C"]}.
    table[key].cast<py::list>().append(py::str(cls));
  }
  return table;
}

py::list module_table() {
  py::list table;
  for (const char* module : detail::kModules) table.append(py::str(module));
  return table;
}

py::dict package_table() {
  py::dict table;
  // If a module has several rows, the last one's text stays.
  for (const auto& [module, doc] : kPackages) table[py::str(module)] = py::str(doc);
  return table;
}

}  // namespace vorn_tessary::py_bind
