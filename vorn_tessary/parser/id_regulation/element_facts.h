// ElementFacts: what the regulation walks read of one caller element,
// whatever holds it (an element record or a JSON map).
#pragma once
#include <string_view>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::parser::id_regulation {

// What the walks read of one caller element: its text ("" when it has
// none) and the metadata values named here (nullptr when missing).
struct ElementFacts {
  std::string_view text;
  const Json* furniture_flag = nullptr;
  const Json* page_number = nullptr;
  const Json* coordinates = nullptr;
};

}  // namespace vorn_tessary::parser::id_regulation
