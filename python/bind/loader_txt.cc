// vorn_tessary.loader.txt: the plain-text loader.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/txt/txt_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_txt_family {
using namespace loader;
using namespace loader::txt;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.loader.txt."); }
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
}  // namespace loader_txt_family

}  // namespace

void bind_loader_txt(py::module_& m) {
  loader_txt_family::bind_family(m);
  bound_class<loader::txt::TXTLoader>().attr("_TEXT_SAMPLE_SIZE") =
      loader::txt::TXTLoader::kTextSampleSize;
}

}  // namespace vorn_tessary::py_bind
