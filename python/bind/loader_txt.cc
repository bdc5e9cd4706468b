// vorn_tessary.loader.txt: the plain-text loader.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/txt/txt_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_txt_family {
using namespace loader;
using namespace loader::txt;
#include "python/bind/declaration_family.inc"
}  // namespace loader_txt_family

}  // namespace

void bind_loader_txt(py::module_& m) {
  loader_txt_family::bind_family<"loader_txt">(m);
  // Runs after the family binding, which registers the class. The Python attribute is a copy of
  // the constant, so rebinding it in Python leaves the native kTextSampleSize as it is.
  bound_class<loader::txt::TXTLoader>().attr("_TEXT_SAMPLE_SIZE") = loader::txt::TXTLoader::kTextSampleSize;
}

}  // namespace vorn_tessary::py_bind
