/*
 * Helpers for document parsers: one filters out elements with blank text, the other reads a style
 * entry from an element's metadata.
 */
#include "vorn_tessary/parser/document/document_parser_utils.h"

#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/text.h"

namespace vorn_tessary::parser::document {

std::vector<model::Element> remove_empty_elements(std::vector<model::Element> elements,
                                                  const std::function<void()>& on_drop) {
  std::vector<model::Element> out;
  out.reserve(elements.size());
  for (model::Element& e : elements) {
    if (strip(e.text).empty()) {
      if (on_drop) on_drop();
    } else {
      out.push_back(std::move(e));
    }
  }
  return out;
}

// An empty result needs a look at `other`: null means the entry is absent or falsy, non-null
// points to a truthy value that is not a string.
std::string style_entry(const model::Element& element, std::string_view key,
                        const Json** other) {
  *other = nullptr;
  const Json* v = element.metadata ? element.metadata->find(key) : nullptr;
  if (!v || !model::py_truthy(*v)) return "";
  if (v->is_string()) return v->get<std::string>();
  *other = v;
  return "";
}

}  // namespace vorn_tessary::parser::document
