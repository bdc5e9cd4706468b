// vorn_tessary.loader.html.nested: HTMLNestedLoader, whose load answers the
// nested page record.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/loader_html_load.h"
#include "python/bind/page_record_codec.h"
#include "vorn_tessary/loader/html/nested/html_nested_loader.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_html_nested_family {
using namespace loader;
using namespace loader::html;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.loader.html.nested."); }
constexpr HandBound by_hand{"load"};
template <class Cls>
void bind_by_hand(Cls& cls, const char* component, std::string_view) {
  // The page record is written straight from the loader's records.
  def_html_load<HTMLNestedLoader>(
      cls, component,
      [](HTMLNestedLoader& self, const std::string& source, const Json& options,
         std::shared_ptr<const RemovedComponents> filter) {
        return self.load_page_record(source, options, std::move(filter));
      },
      [](const model::PageRecord& record) { return write_page_record(record); });
}
#include "python/bind/declaration_family.inc"
}  // namespace loader_html_nested_family

}  // namespace

void bind_loader_html_nested(py::module_& m) { loader_html_nested_family::bind_family(m); }

}  // namespace vorn_tessary::py_bind
