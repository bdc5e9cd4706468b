/*
 * Takes a parse call from Python to a native parser by the leanest route its elements allow.
 * parse_elements tries partial records, then full records, then a JSON tree; an empty result from
 * one route sends the caller's original elements to the next. Each route splits the keyword
 * arguments into JSON data and wrapped Python objects, and add_function_options turns wrapped ones
 * back into keyword arguments. Elements are read and written with the GIL held while the parse
 * itself runs without it, so a wrapped function takes the lock again when a parser calls it.
 */
#include "python/bind/parser_options.h"

#include <algorithm>

#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind {

Json PyOptionFunction::call(const Json& args) const {
  return with_python(ref_.get(), [&](const py::object& fn) {
    // An array is spread over the positional parameters, so [1, "a"] calls fn(1, "a"). Anything
    // else, an object or null included, calls fn with no arguments.
    py::tuple py_args(args.is_array() ? args.size() : 0);
    for (size_t i = 0; i < py_args.size(); ++i) py_args[i] = from_json(args[i]);
    return to_json(fn(*py_args));
  });
}

std::pair<Json, parser::OptionFunctions> split_parse_options(const py::kwargs& kwargs) {
  require_gil("split_parse_options");
  Json options = Json::object();
  parser::OptionFunctions functions;
  if (!kwargs) return {options, functions};
  for (auto [key, value] : kwargs) {
    const std::string name = py::str(key);
    // Callables are sorted out before any conversion is tried. With n=3 and f=len, the options
    // become {"n": 3} and the functions hold f.
    if (PyCallable_Check(value.ptr())) {
      functions[name] = std::make_shared<PyOptionFunction>(value);
      continue;
    }
    try {
      options[name] = to_json(value);
    } catch (py::error_already_set& e) {
      // Only a TypeError means the value is not data and should travel as an object. Any other
      // error is a real failure and goes to the caller.
      if (!e.matches(PyExc_TypeError)) throw;
      functions[name] = std::make_shared<PyOptionFunction>(value);
    }
  }
  return {options, functions};
}

void add_function_options(py::dict& kwargs, const parser::OptionFunctions& functions) {
  for (const auto& [name, fn] : functions) {
    if (auto* py_fn = dynamic_cast<const PyOptionFunction*>(fn.get())) {
      kwargs[py::str(name)] = py_fn->object();
    } else {
      // The Python callable can outlive the functions map, so it holds its own share of the native
      // function.
      std::shared_ptr<const parser::OptionFunction> keep = fn;
      kwargs[py::str(name)] = py::cpp_function([keep](py::args args) {
        Json in = to_json(args);
        return from_json(keep->call(in));
      });
    }
  }
}

std::optional<py::object> parse_as_records(const KeySet& use, py::handle elements, const py::kwargs& kwargs,
                                           const RecordParse& parse) {
  require_gil("parse_as_records");
  if (!use.declared) return std::nullopt;
  // One batch is used when records may depend on each other, or when the input is not exactly a
  // list and so cannot be cut by index here.
  if (!use.each || !PyList_CheckExact(elements.ptr())) {
    ElementReader reader(use);
    auto records = reader.read(elements);
    if (!records) return std::nullopt;
    auto [opts, functions] = split_parse_options(kwargs);
    run_native([&] { parse(*records, opts, functions); });
    py::object out = write_elements(*records, &reader);
    // The records hold no Python object: freed without the lock.
    run_native([&] { records.reset(); });
    return out;
  }
  // Parts small enough that a part's dicts are still in the processor's
  // cache when they are written: read, parsed and written once each.
  constexpr size_t kPart = 512;
  const auto n = static_cast<size_t>(PyList_GET_SIZE(elements.ptr()));
  // Sized for the input, with slots that stay null until written. 1200 elements go in three parts:
  // 0 to 512, 512 to 1024 and 1024 to 1200.
  py::list out(static_cast<py::ssize_t>(n));
  auto [opts, functions] = split_parse_options(kwargs);
  size_t written = 0;
  // An empty list is parsed too: the parse checks its options.
  for (size_t begin = 0; begin == 0 || begin < n; begin += kPart) {
    ElementReader reader(use);
    auto records = reader.read(elements, begin, std::min(n, begin + kPart));
    // Parts already written are dropped with the output list, and the caller parses everything
    // again from the start, so a function option may be called twice for the same element.
    if (!records) return std::nullopt;
    run_native([&] { parse(*records, opts, functions); });
    written += write_elements_into(out.ptr(), written, *records, &reader);
  }
  // A parse may drop records, and the parts are written without gaps between them. If 1188 of 1200
  // remain, the last 12 slots are still null and must be cut before Python sees the list.
  if (written < n && PyList_SetSlice(out.ptr(), static_cast<py::ssize_t>(written),
                                     static_cast<py::ssize_t>(n), nullptr) < 0) {
    throw py::error_already_set();
  }
  return py::object(std::move(out));
}

std::optional<py::object> parse_as_partial(const KeySet& use, py::handle elements, const py::kwargs& kwargs,
                                           const PartialParse& parse) {
  require_gil("parse_as_partial");
  if (!use.declared || !use.partial || !use.keeps_metadata) return std::nullopt;
  PartialReader reader(use);
  if (!reader.read(elements)) return std::nullopt;
  auto [opts, functions] = split_parse_options(kwargs);
  // When the parse reports that partial records do not suffice, write is never reached and the
  // reader's work is thrown away.
  if (!run_native([&] { return parse(reader.list(), opts, functions); })) return std::nullopt;
  return reader.write();
}

// Only an empty result leads to the next route. An exception from a parse leaves at once and is
// not retried.
py::object parse_elements(parser::BaseParser& self, py::handle loaded, const py::kwargs& kwargs) {
  require_gil("parse_elements");
  const KeySet use = self.key_set();
  auto partial = parse_as_partial(
      use, loaded, kwargs,
      [&](model::PartialList& records, const Json& opts, const parser::OptionFunctions& functions) {
        return self.parse_partial(records, opts, functions);
      });
  if (partial) return std::move(*partial);
  auto parsed = parse_as_records(
      use, loaded, kwargs,
      [&](std::vector<model::Element>& records, const Json& opts, const parser::OptionFunctions& functions) {
        self.parse_records(records, opts, functions);
      });
  if (parsed) return std::move(*parsed);
  Json in = to_json(loaded);
  auto [opts, functions] = split_parse_options(kwargs);
  return from_json(run_native([&] { return self.parse_with(std::move(in), opts, functions); }));
}

}  // namespace vorn_tessary::py_bind
