// NestedElement: the record the nested tree processor fills while it walks a
// page (text, structure, metadata with the walk keys) and numbers when it
// emits it; to_element() makes the plain element of the result.
//   NestedElement e{"Intro", "heading 1", page_metadata};
//   model::Element out = e.to_element();  // metadata gains "element_id"
#pragma once
#include <cstdint>
#include <string>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::parser::html {

struct NestedElement {
  std::string text;
  std::string structure;
  model::ElementMetadata metadata;
  int64_t element_id = 0;  // 0 until the processor numbers the record

  // A new element with the record's text and structure and a copy of its
  // metadata carrying "element_id" (overwriting one already there). The
  // record is left unchanged and shares nothing changeable with the result.
  model::Element to_element() const;
};

}  // namespace vorn_tessary::parser::html
