/*
 * Gives access to a value that is either native element records or plain JSON, converting between
 * the two only when the other form is asked for.
 */
#include "vorn_tessary/loader/base_loader.h"

namespace vorn_tessary::loader {

bool LoadedElements::empty() const {
  if (const model::ElementList* r = records()) return r->empty();
  const Json& v = std::get<Json>(value_);
  // Only null and an empty array count as empty; an empty object or string does not.
  return v.is_null() || (v.is_array() && v.empty());
}

model::ElementList LoadedElements::element_records() const {
  if (const model::ElementList* r = records()) return *r;
  return model::Element::from_list_dict(std::get<Json>(value_));
}

Json LoadedElements::to_json() const {
  if (const model::ElementList* r = records()) return model::Element::to_list_dict(*r);
  return std::get<Json>(value_);
}

BaseLoader::~BaseLoader() = default;

LoadedElements BaseLoader::load_document(const std::string& source, const LoadedElements& loaded_elements,
                                         const Json& options) {
  return load(source, loaded_elements, options);
}

}  // namespace vorn_tessary::loader
