// Element lists worked on in place: a parser that owns its list checks each
// element as Element::from_dict would and gives it the form
// Element::to_dict writes, then changes what it must without converting
// the list to records and back.
//   normalize_elements(elements);
//   elements[0]["structure"] = "title";
#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser {

// Every element becomes {"text", "structure", "metadata"} in that order,
// its metadata's source, source_type and loaded_datetime first. Raises what
// Element::from_list_dict raises for a malformed list or element.
void normalize_elements(Json& elements);

// Metadata value of `key` of a normalized element; nullptr when absent.
inline const Json* metadata_value(const Json& element, std::string_view key) {
  const Json& md = element["metadata"];
  auto it = md.find(key);
  return it == md.end() ? nullptr : &*it;
}

inline const std::string& text_of(const Json& element) {
  return element["text"].get_ref<const std::string&>();
}
inline std::string& text_of(Json& element) { return element["text"].get_ref<std::string&>(); }
inline const std::string& structure_of(const Json& element) {
  return element["structure"].get_ref<const std::string&>();
}
inline void set_structure(Json& element, std::string_view structure) {
  element["structure"].get_ref<std::string&>().assign(structure);
}

// The same accessors over element records.
inline const Json* metadata_value(const model::Element& element, std::string_view key) {
  return element.metadata->find(key);
}
inline const std::string& text_of(const model::Element& element) { return element.text; }
inline std::string& text_of(model::Element& element) { return element.text; }
inline const std::string& structure_of(const model::Element& element) { return element.structure; }
inline void set_structure(model::Element& element, std::string_view structure) {
  element.structure.assign(structure);
}

}  // namespace vorn_tessary::parser
