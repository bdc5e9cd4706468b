// What the DOCX loaders' tests share: the fixtures' folder
// (testdata/docx/, made by its make_fixtures.py) and element lists as
// dictionaries without their load time, to compare with goldens.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::docx::fixtures {

inline const std::string kDir = "testdata/docx/";

// The element dictionaries without the load time.
inline Json dicts(const model::ElementList& elements) {
  Json out = model::Element::to_list_dict(elements);
  for (Json& e : out) e["metadata"].erase("loaded_datetime");
  return out;
}

}  // namespace vorn_tessary::loader::docx::fixtures
