// The load operation of a native HTML loader: the caller's filter (a
// RemovedComponents, a Python subclass included) handed to the native walk,
// the result written as the loader made it (element dictionaries, or the
// nested page record).
//   def_html_load(cls, "HTMLFlatLoader");
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "python/bind/declaration.h"
#include "vorn_tessary/loader/html/html_base_loader.h"

namespace vorn_tessary::py_bind {

// Binds load on `cls`: `run(self, source, options, filter)` does the work
// without the GIL and `write` turns its result into Python objects.
template <class Loader, class Cls, class Run, class Write>
Cls& def_html_load(Cls& cls, const char* component, Run run, Write write) {
  auto params = std::make_shared<DeclaredParams>(component, "load");
  return def_documented(cls, component, "load",
                        [params, run, write](py::object py_self, py::args args, py::kwargs kwargs) {
                          auto& self = self_of<Loader>(py_self);
                          py::kwargs rest = kwargs ? kwargs : py::kwargs();
                          std::vector<py::object> values = params->bind(args, rest);
                          const std::string source = declared_arg<PathText>(*params, 0, values[0]).value;
                          py::object filter = take_option(rest, "removed_components");
                          std::shared_ptr<const loader::html::RemovedComponents> native_filter;
                          if (filter && !filter.is_none()) {
                            native_filter = filter.cast<std::shared_ptr<loader::html::RemovedComponents>>();
                          }
                          const Json options = to_json(rest);
                          return write(run_native([&] { return run(self, source, options, native_filter); }));
                        });
}

// The loaders whose result is element records: written as element dicts.
template <class Cls>
Cls& def_html_load(Cls& cls, const char* component) {
  return def_html_load<loader::html::HTMLBaseLoader>(
      cls, component,
      [](loader::html::HTMLBaseLoader& self, const std::string& source, const Json& options,
         std::shared_ptr<const loader::html::RemovedComponents> filter) {
        return self.load_html(source, options, std::move(filter));
      },
      [](const loader::LoadedElements& loaded) { return write_loaded_elements(loaded); });
}

}  // namespace vorn_tessary::py_bind
