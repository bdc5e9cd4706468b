// vorn_tessary.krv_router: the converter, downloader, loader, parser and PDF
// text-layer routers.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/krv_router/converter_router.h"
#include "vorn_tessary/krv_router/downloader_router.h"
#include "vorn_tessary/krv_router/loader_router.h"
#include "vorn_tessary/krv_router/parser_router.h"
#include "vorn_tessary/krv_router/pdf_text_layer_loader_router.h"

namespace vorn_tessary::py_bind {
namespace {

namespace krv_router_family {
using namespace krv_router;
constexpr bool owns(std::string_view module) {
  return module.starts_with("vorn_tessary.krv_router.") &&
         !module.starts_with("vorn_tessary.krv_router.id_regulation.");
}
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
}  // namespace krv_router_family

}  // namespace

void bind_krv_router(py::module_& m) { krv_router_family::bind_family(m); }

}  // namespace vorn_tessary::py_bind
