/*
 * Makes a result element from a walk record by copying its metadata first and setting the number
 * on the copy.
 */
#include "vorn_tessary/parser/html/nested/nested_element.h"

#include <memory>

#include <nlohmann/json.hpp>

namespace vorn_tessary::parser::html {

model::Element NestedElement::to_element() const {
  auto md = std::make_shared<model::ElementMetadata>(metadata);
  md->set("element_id", element_id);
  return model::Element(text, structure, std::move(md));
}

}  // namespace vorn_tessary::parser::html
