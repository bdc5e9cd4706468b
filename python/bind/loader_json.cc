// vorn_tessary.loader.json: the saved-element and service-payload loaders.
#include "python/bind/binding.h"
#include "python/bind/declaration.h"

namespace vorn_tessary::py_bind {
namespace {

namespace loader_json_family {
using namespace loader;
using namespace loader::json;
constexpr bool owns(std::string_view module) { return module.starts_with("vorn_tessary.loader.json."); }
constexpr bool by_hand(std::string_view, std::string_view) { return false; }
template <class Cls>
void bind_by_hand(Cls&, const char*, std::string_view) {}
#include "python/bind/declaration_family.inc"
}  // namespace loader_json_family

}  // namespace

void bind_loader_json(py::module_& m) {
  loader_json_family::bind_family(m);
  bound_class<loader::json::KelvoSearchJSONLoader>()
      .def_property_readonly("include_json", &loader::json::KelvoSearchJSONLoader::include_json)
      .def_property_readonly("include_markdown", &loader::json::KelvoSearchJSONLoader::include_markdown);
  m.attr("JSON") = std::string(loader::json::JSON);
  m.attr("KELVO_CRAWL_SCRAPE_RESULT_KEY") = std::string(loader::json::KELVO_CRAWL_SCRAPE_RESULT_KEY);
}

}  // namespace vorn_tessary::py_bind
