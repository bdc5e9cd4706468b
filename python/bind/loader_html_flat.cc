// vorn_tessary.loader.html.flat: HTMLFlatLoader, and the names of its leaf
// module that tell whether SVG drawings can be rendered.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/loader_html_load.h"
#include "vorn_tessary/loader/html/flat/html_flat_base_handler.h"
#include "vorn_tessary/loader/html/flat/html_flat_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_html_flat_family {
using namespace loader;
using namespace loader::html;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.loader.html.flat."); }
constexpr HandBound by_hand{"load"};
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  def_html_load(cls, component);
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_html_flat_family

}  // namespace

void bind_loader_html_flat(py::module_& m) {
  loader_html_flat_family::bind_family(m);
  m.def("svg_renderer_available", [] { return loader::html::svg_renderer_available(); },
        "Whether the html-svg extra can be loaded (loads it on the first call).");
  m.def("svg2png", [](py::bytes bytestring) {
    std::string svg = bytestring;
    std::string png = run_native([&] { return loader::html::svg_to_png(svg); });
    return py::bytes(png);
  }, py::arg("bytestring"), "SVG markup to PNG bytes under the image pixel budget, nothing loaded from outside.");
}

}  // namespace vorn_tessary::py_bind
