// vorn_tessary.loader.pptx: the presentation loader and its chart title.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/pptx/pptx_object_model_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_pptx_family {
using namespace loader;
using namespace loader::pptx;
#include "python/bind/declaration_family.inc"
}  // namespace loader_pptx_family

}  // namespace

// The family is bound first, and only then is the loader class fetched to gain the property below.
void bind_loader_pptx(py::module_& m) {
  loader_pptx_family::bind_family<"loader_pptx">(m);
  // Only a getter is given, so assigning include_hidden_slides from Python raises AttributeError.
  bound_class<loader::pptx::PPTXObjectModelLoader>().def_property_readonly(
      "include_hidden_slides", &loader::pptx::PPTXObjectModelLoader::include_hidden_slides);
  def_constant(m, "UNTITLED_CHART", py::cast(loader::pptx::UNTITLED_CHART));
}

}  // namespace vorn_tessary::py_bind
