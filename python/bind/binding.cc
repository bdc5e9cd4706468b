#include "python/bind/binding.h"

#include <string>
#include <unordered_map>

#include "python/bind/parser_options.h"

namespace vorn_tessary::py_bind {
namespace {

// A caller's loader: its result is kept as it returned it, so a pipeline
// hands on exactly that; read as records only where a loader reads it.
class PyLoader final : public PyAdapter<loader::BaseLoader> {
 public:
  using PyAdapter::PyAdapter;
  model::ElementList load(const std::string& source, const loader::LoadedElements& loaded_elements,
                          const Json& options) override {
    return load_document(source, loaded_elements, options).element_records();
  }
  loader::LoadedElements load_document(const std::string& source,
                                       const loader::LoadedElements& loaded_elements,
                                       const Json& options) override {
    return with_object([&](const py::object& loader) {
      py::dict kw = options.is_object() ? py::dict(from_json(options)) : py::dict();
      kw["source"] = from_json(Json(source));
      kw["loaded_elements"] = write_loaded_elements(loaded_elements);
      return loader::LoadedElements(to_json(loader.attr("load")(**kw)));
    });
  }
};

class PyParser final : public PyAdapter<parser::BaseParser> {
 public:
  using PyAdapter::PyAdapter;
  Json parse(const Json& loaded_elements, const Json& options) override {
    return call_kw("parse", options, {{"loaded_elements", &loaded_elements}});
  }
  Json parse_with(Json loaded_elements, const Json& options,
                  const parser::OptionFunctions& functions) override {
    return with_object([&](const py::object& parser) {
      py::dict kw = options.is_object() ? py::dict(from_json(options)) : py::dict();
      add_function_options(kw, functions);
      kw["loaded_elements"] = from_json(loaded_elements);
      return to_json(parser.attr("parse")(**kw));
    });
  }
};

class PyChunker final : public PyAdapter<chunker::BaseChunker> {
 public:
  using PyAdapter::PyAdapter;
  Json chunk(const Json& elements, const Json& options) override {
    return call_kw("chunk", options, {{"elements", &elements}});
  }
};

class PyDataGenerator final : public PyAdapter<data_generator::BaseDataGenerator> {
 public:
  using PyAdapter::PyAdapter;
  Json generate(const Json& elements, const Json& options) override {
    return call_kw("generate", options, {{"elements", &elements}});
  }
};

// A native component as itself, unless it is a host's subclass that
// overrides `operation`: that one, as any other Python object, through the
// adapter that calls its own operation.
template <class Base, class Adapter>
std::shared_ptr<Base> adapt(py::handle obj, const char* operation) {
  if (!py::isinstance<Base>(obj)) return std::make_shared<Adapter>(obj);
  auto native = obj.cast<std::shared_ptr<Base>>();
  py::handle registered = py::detail::get_type_handle(typeid(*native), false);
  py::handle type = py::type::handle_of(obj);
  if (registered && !type.is(registered) && !type.attr(operation).is(registered.attr(operation))) {
    return std::make_shared<Adapter>(obj);
  }
  return native;
}

}  // namespace

void note_host_class(py::handle py_self, Component& component, const std::type_info& native_type) {
  require_gil("note_host_class");
  py::handle registered = py::detail::get_type_handle(native_type, false);
  py::handle type = py::type::handle_of(py_self);
  // A native type the binding derives for its own Python objects (one
  // holding a caller's object) is not registered: its Python class names it.
  if (type.is(registered)) return;
  component.set_host_class_name(py::str(type.attr("__name__")));
}

py::object take_option(py::kwargs& kwargs, const char* name) {
  require_gil("take_option");
  if (!kwargs) return py::object();
  PyObject* value = PyDict_GetItemString(kwargs.ptr(), name);
  if (!value) return py::object();
  py::object taken = py::reinterpret_borrow<py::object>(value);
  PyDict_DelItemString(kwargs.ptr(), name);
  return taken;
}

py::object class_logger(py::handle self) {
  return imported("logging").attr("getLogger")(py::type::of(self).attr("__name__"));
}

py::object awaited(py::object value) {
  require_gil("awaited");
  if (!imported("inspect").attr("isawaitable")(value).cast<bool>()) return value;
  // What the core SDK's syncify runs each call through (a loop of its own,
  // in another thread when this one already runs a loop).
  return imported("vorn_core.concurrency").attr("_run")(value);
}

const py::object& imported(const char* module) {
  require_gil("imported");
  // Held for the life of the process: never destroyed without the GIL.
  static auto* cache = new std::unordered_map<std::string, py::object>();
  auto it = cache->find(module);
  if (it == cache->end()) it = cache->emplace(module, py::module_::import(module)).first;
  return it->second;
}

std::shared_ptr<loader::BaseLoader> as_loader(py::handle obj) {
  return adapt<loader::BaseLoader, PyLoader>(obj, "load");
}
std::shared_ptr<parser::BaseParser> as_parser(py::handle obj) {
  return adapt<parser::BaseParser, PyParser>(obj, "parse");
}
std::shared_ptr<chunker::BaseChunker> as_chunker(py::handle obj) {
  return adapt<chunker::BaseChunker, PyChunker>(obj, "chunk");
}
std::shared_ptr<data_generator::BaseDataGenerator> as_data_generator(py::handle obj) {
  return adapt<data_generator::BaseDataGenerator, PyDataGenerator>(obj, "generate");
}

}  // namespace vorn_tessary::py_bind
