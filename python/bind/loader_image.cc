// vorn_tessary.loader.image: ImageLoader, bound from its declaration.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "vorn_tessary/loader/image/image_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_image_family {
using namespace loader;
using namespace loader::image;
#include "python/bind/declaration_family.inc"
}  // namespace loader_image_family

}  // namespace

void bind_loader_image(py::module_& m) { loader_image_family::bind_family<"loader_image">(m); }

}  // namespace vorn_tessary::py_bind
