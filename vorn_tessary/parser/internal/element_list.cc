/*
 * Brings a JSON element list into record form in place, sending through model::Element just those
 * elements that do not have that form yet.
 */
#include "vorn_tessary/parser/internal/element_list.h"

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/base/py_repr.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser {
namespace {

// Already in the written form, with the types the records require.
bool normal(const Json& e) {
  // The size test also keeps the iterator below within bounds. Order counts: the same three keys
  // with "structure" first go through the conversion.
  if (!e.is_object() || e.size() != 3) return false;
  auto it = e.begin();
  for (std::string_view key : {"text", "structure", "metadata"}) {
    if (it.key() != key) return false;
    ++it;
  }
  const Json& md = e["metadata"];
  if (!e["text"].is_string() || !e["structure"].is_string() || !md.is_object() || md.size() < 3) {
    return false;
  }
  auto m = md.begin();
  for (std::string_view key : {"source", "source_type", "loaded_datetime"}) {
    if (m.key() != key || !m->is_string()) return false;
    ++m;
  }
  return true;
}

}  // namespace

void normalize_elements(Json& elements) {
  if (!elements.is_array()) {
    throw TypeError(std::string("elements must be a list, not ") + py_type_name(elements));
  }
  for (Json& e : elements) {
    // An element that from_dict rejects ends the loop, with the earlier ones already converted.
    if (!normal(e)) e = model::Element::from_dict(e).to_dict();
  }
}

}  // namespace vorn_tessary::parser
