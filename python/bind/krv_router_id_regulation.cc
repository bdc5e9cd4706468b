// vorn_tessary.krv_router.id_regulation: the regulation routers.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/krv_router/id_regulation/id_regulation_chunker_router.h"

namespace vorn_tessary::py_bind {
namespace {

namespace krv_router_id_regulation_family {
using namespace krv_router;
using namespace krv_router::id_regulation;
constexpr bool owns(std::string_view module) {
  return module.starts_with("vorn_tessary.krv_router.id_regulation.");
}
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
}  // namespace krv_router_id_regulation_family

}  // namespace

void bind_krv_router_id_regulation(py::module_& m) { krv_router_id_regulation_family::bind_family(m); }

}  // namespace vorn_tessary::py_bind
