// vorn_tessary.loader.image: ImageLoader, bound from its declaration.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/image/image_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_image_family {
using namespace loader;
using namespace loader::image;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.loader.image."); }
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
}  // namespace loader_image_family

}  // namespace

void bind_loader_image(py::module_& m) { loader_image_family::bind_family(m); }

}  // namespace vorn_tessary::py_bind
