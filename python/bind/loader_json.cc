// vorn_tessary.loader.json: the saved-element and service-payload loaders.
#include <simdjson.h>

#include "python/bind/binding.h"
#include "python/bind/declaration.h"
#include "python/bind/json_codec.h"
#include "vorn_tessary/loader/json/json_elements_loader.h"

namespace pybind11::detail {

// A saved element list in the written form crosses as the file's text read
// straight into Python values (no records in between); else by the codec.
template <>
struct type_caster<vorn_tessary::loader::json::ElementsOrJsonText> {
  PYBIND11_TYPE_CASTER(vorn_tessary::loader::json::ElementsOrJsonText, const_name("list[dict[str, Any]]"));
  // The conversion runs one way only: a Python argument is refused, so this type can be a result
  // but not a parameter.
  bool load(handle, bool) { return false; }
  static handle cast(const vorn_tessary::loader::json::ElementsOrJsonText& src, return_value_policy, handle) {
    if (!src.json_text) return vorn_tessary::py_bind::write_elements(src.records).release();
    // A document that is already parsed is read first. If that yields no value, control drops to
    // the text path below, which parses the file's text again.
    if (src.parsed) {
      if (auto value = vorn_tessary::py_bind::read_json_document(src.parsed->doc.root()))
        return value->release();
    }
    // simdjson reads a little past the end of its input, so the spare room is reserved before the
    // text is copied in. A text of 1000 bytes reserves 1000 + kJsonTextPadding. The move then
    // hands that buffer on instead of a tighter copy.
    std::string text;
    text.reserve(src.json_text->size + vorn_tessary::py_bind::kJsonTextPadding);
    text = src.json_text->view();
    return vorn_tessary::py_bind::read_json_text(std::move(text)).release();
  }
};

}  // namespace pybind11::detail

namespace vorn_tessary::py_bind {
namespace {

namespace loader_json_family {
using namespace loader;
using namespace loader::json;
#include "python/bind/declaration_family.inc"
// This has to follow the include, which declares the primary template in this namespace, and
// precede the use of bind_family below. Python's load then runs load_as_written.
template <>
struct native_member_of<JSONElementsLoader, "load"> {
  static constexpr auto member = &JSONElementsLoader::load_as_written;
};
}  // namespace loader_json_family

}  // namespace

void bind_loader_json(py::module_& m) {
  loader_json_family::bind_family<"loader_json">(m);
  bound_class<loader::json::KelvoSearchJSONLoader>()
      .def_property_readonly("include_json", &loader::json::KelvoSearchJSONLoader::include_json)
      .def_property_readonly("include_markdown", &loader::json::KelvoSearchJSONLoader::include_markdown);
  def_constant(m, "JSON", py::cast(std::string(loader::json::JSON)));
  def_constant(m, "KELVO_CRAWL_SCRAPE_RESULT_KEY",
               py::cast(std::string(loader::json::KELVO_CRAWL_SCRAPE_RESULT_KEY)));
}

}  // namespace vorn_tessary::py_bind
