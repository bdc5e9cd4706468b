// vorn_tessary.loader.docx: the DOCX text-tree, object-model and table loaders.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/docx/docx_object_model_loader.h"
#include "vorn_tessary/loader/docx/docx_object_model_table_loader.h"
#include "vorn_tessary/loader/docx/docx_text_tree_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_docx_family {
using namespace loader;
using namespace loader::docx;
#include "python/bind/declaration_family.inc"
}  // namespace loader_docx_family

}  // namespace

void bind_loader_docx(py::module_& m) {
  loader_docx_family::bind_family<"loader_docx">(m);
  // Added after bind_family, because bound_class needs the class to be registered. The getter asks
  // the native loader on each read, and assigning to the property from Python raises
  // AttributeError.
  bound_class<loader::docx::DOCXTextTreeLoader>().def_property_readonly(
      "duplicate_merged_cells", &loader::docx::DOCXTextTreeLoader::duplicate_merged_cells);
}

}  // namespace vorn_tessary::py_bind
