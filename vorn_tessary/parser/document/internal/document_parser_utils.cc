/*
 * Drops elements whose text is blank and reads a style entry from an element's metadata. Both jobs
 * exist for Json elements and for records, and one template serves both style lookups so that
 * their truth rules stay the same.
 */
#include "vorn_tessary/parser/document/internal/document_parser_utils.h"

#include "vorn_tessary/base/text.h"
#include "vorn_tessary/model/element.h"
#include "vorn_tessary/parser/internal/element_list.h"

namespace vorn_tessary::parser::document {

Json remove_empty_elements(Json elements, const std::function<void()>& on_drop) {
  Json out = Json::array();
  for (Json& e : elements) {
    if (strip(text_of(e)).empty()) {
      if (on_drop) on_drop();
    } else {
      out.push_back(std::move(e));
    }
  }
  return out;
}

namespace {

template <class E>
std::string style_entry_of(const E& element, std::string_view key, const Json** other) {
  *other = nullptr;
  const Json* v = metadata_value(element, key);
  if (!v || !model::py_truthy(*v)) return "";
  if (v->is_string()) return v->get<std::string>();
  *other = v;
  return "";
}

}  // namespace

std::string style_entry(const Json& element, std::string_view key, const Json** other) {
  return style_entry_of(element, key, other);
}

std::string style_entry(const model::Element& element, std::string_view key, const Json** other) {
  return style_entry_of(element, key, other);
}

// Compacts in place: kept is the next free slot and never passes the element being read. With
// texts a, blank and b, b moves to slot 1 and one element is erased.
void remove_empty_elements(std::vector<model::Element>& elements, const std::function<void()>& on_drop) {
  size_t kept = 0;
  for (model::Element& e : elements) {
    if (strip(e.text).empty()) {
      if (on_drop) on_drop();
    } else {
      // Without the address test, elements before the first drop would be move-assigned to
      // themselves.
      if (&elements[kept] != &e) elements[kept] = std::move(e);
      ++kept;
    }
  }
  elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(kept), elements.end());
}

}  // namespace vorn_tessary::parser::document
