// vorn_tessary.loader.pptx: the presentation loader and its chart title.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/pptx/pptx_object_model_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_pptx_family {
using namespace loader;
using namespace loader::pptx;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.loader.pptx."); }
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
}  // namespace loader_pptx_family

}  // namespace

void bind_loader_pptx(py::module_& m) {
  loader_pptx_family::bind_family(m);
  bound_class<loader::pptx::PPTXObjectModelLoader>().def_property_readonly(
      "include_hidden_slides", &loader::pptx::PPTXObjectModelLoader::include_hidden_slides);
  m.attr("UNTITLED_CHART") = loader::pptx::UNTITLED_CHART;
}

}  // namespace vorn_tessary::py_bind
