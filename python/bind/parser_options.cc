#include "python/bind/parser_options.h"

#include "python/bind/element_codec.h"

namespace vorn_tessary::py_bind {

Json PyOptionFunction::call(const Json& args) const {
  py::gil_scoped_acquire gil;
  py::tuple py_args(args.is_array() ? args.size() : 0);
  for (size_t i = 0; i < py_args.size(); ++i) py_args[i] = from_json(args[i]);
  return to_json(ref_.get()(*py_args));
}

std::pair<Json, parser::OptionFunctions> split_parse_options(const py::kwargs& kwargs) {
  Json options = Json::object();
  parser::OptionFunctions functions;
  if (!kwargs) return {options, functions};
  for (auto [key, value] : kwargs) {
    const std::string name = py::str(key);
    if (PyCallable_Check(value.ptr())) {
      functions[name] = std::make_shared<PyOptionFunction>(value);
      continue;
    }
    try {
      options[name] = to_json(value);
    } catch (py::error_already_set& e) {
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
      std::shared_ptr<const parser::OptionFunction> keep = fn;
      kwargs[py::str(name)] = py::cpp_function([keep](py::args args) {
        Json in = to_json(args);
        return from_json(keep->call(in));
      });
    }
  }
}

py::object parse_elements(parser::BaseParser& self, py::handle loaded, const py::kwargs& kwargs) {
  const parser::RecordUse use = self.record_use();
  if (use.native) {
    ElementReader reader(use);
    if (auto records = reader.read(loaded)) {
      auto [opts, functions] = split_parse_options(kwargs);
      run_native([&] { self.parse_records(*records, opts, functions); });
      py::object out = write_elements(*records, &reader);
      // The records hold no Python object: freed without the lock.
      run_native([&] { records.reset(); });
      return out;
    }
  }
  Json in = to_json(loaded);
  auto [opts, functions] = split_parse_options(kwargs);
  return from_json(run_native([&] { return self.parse_with(std::move(in), opts, functions); }));
}

}  // namespace vorn_tessary::py_bind
