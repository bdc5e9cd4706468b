// vorn_tessary.loader.html: HTMLBaseLoader, whose parsing function may be a
// caller's Python callable (a Python subclass passes its own to the
// constructor); the filter option stays the caller's Python object.
#include <pybind11/functional.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/html/html_base_loader.h"

namespace vorn_tessary::py_bind {
namespace {

using loader::html::HTMLBaseLoader;
using loader::html::HtmlPage;

// What one Python load call hands its parsing function and gets back: the
// filter as the caller gave it and the function's result as it returned
// it. The function runs on the calling thread.
struct PyLoadCall {
  // Holds None, not an empty handle, by the time the parsing function sees it, since load fills it
  // in before the native call.
  py::object removed_components;
  py::object result;
};
// Points at the load call now running on this thread, or is null when the parsing function is
// reached some other way. Being per thread, it keeps simultaneous loads from seeing each other's
// filter or result.
thread_local PyLoadCall* t_call = nullptr;

loader::html::HtmlParseFunction python_parse_function(py::object fn) {
  return [parse = py_callback<loader::LoadedElements(const HtmlPage&)>(fn)](const HtmlPage& page) {
    return parse.with_callable([&](const py::object& fn) -> loader::LoadedElements {
      // During a Python load the caller's own filter object is passed on, with its identity and
      // Python type intact. Outside one, the page's native filter is converted, or None is passed
      // when it has none.
      py::object removed = t_call                    ? t_call->removed_components
                           : page.removed_components ? py::cast(page.removed_components)
                                                     : py::none();
      py::object result = fn(page.url, page.html_content, removed, from_json(page.element_metadata));
      // In a Python load the result travels through t_call and skips JSON conversion, so the
      // caller gets the very object the function returned. The empty LoadedElements only satisfies
      // the signature, as load discards it.
      if (t_call) {
        t_call->result = result;
        return loader::LoadedElements(Json());
      }
      return loader::LoadedElements(to_json(result));
    });
  };
}

namespace loader_html_family {
using namespace loader;
using namespace loader::html;
constexpr bool by_hand(std::string_view component, std::string_view operation) {
  return component == "HTMLBaseLoader" && (operation == "__init__" || operation == "load");
}
template <class Cls>
void bind_by_hand(Cls& cls, const char*, std::string_view operation) {
  // The template is instantiated per class, and this body fits only HTMLBaseLoader. For another
  // class it compiles to nothing.
  if constexpr (std::is_same_v<typename Cls::type, HTMLBaseLoader>) {
    if (operation == "__init__") {
      def_init(cls, "HTMLBaseLoader", py::init([](py::object load_from_html_string) {
                 return std::make_shared<HTMLBaseLoader>(python_parse_function(load_from_html_string));
               }),
               py::arg("load_from_html_string"));
      return;
    }
    auto params = std::make_shared<DeclaredParams>("HTMLBaseLoader", "load");
    def_documented(cls, "HTMLBaseLoader", "load",
                   [params](py::object py_self, py::args args, py::kwargs kwargs) {
                     HTMLBaseLoader& self = self_of<HTMLBaseLoader>(py_self);
                     py::kwargs rest = kwargs ? kwargs : py::kwargs();
                     std::vector<py::object> values = params->bind(args, rest);
                     const std::string source = declared_arg<PathText>(*params, 0, values[0]).value;
                     // Taken before rest becomes JSON, because the filter has to stay a Python
                     // object. An option that was not given comes back as an empty handle and is
                     // turned into None on the next line.
                     PyLoadCall call{take_option(rest, "removed_components"), py::none()};
                     if (!call.removed_components) call.removed_components = py::none();
                     const Json options = to_json(rest);
                     // Stays null on purpose: the filter reaches the parsing function through
                     // call.
                     std::shared_ptr<const loader::html::RemovedComponents> native_filter;
                     // A parsing function may itself call load on this thread. The inner call then
                     // points t_call at its own record and puts the outer one back, so each result
                     // lands in the right call.
                     PyLoadCall* outer = t_call;
                     t_call = &call;
                     try {
                       run_native([&] { return self.load_html(source, options, native_filter); });
                     } catch (...) {
                       // Restored on failure as well, or t_call would keep pointing at a local
                       // that no longer exists.
                       t_call = outer;
                       throw;
                     }
                     t_call = outer;
                     return call.result;
                   });
  }
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_html_family

}  // namespace

void bind_loader_html(py::module_& m) { loader_html_family::bind_family<"loader_html">(m); }

}  // namespace vorn_tessary::py_bind
