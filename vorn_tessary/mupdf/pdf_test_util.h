// Test helpers shared by the PDF tests: the fixtures of testdata/pdf and the
// texts of an element list.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/model/element.h"

namespace vorn_tessary::loader::pdf::testing {

inline std::string fixture(const std::string& name) {
  return std::string(VT_SOURCE_DIR) + "/testdata/pdf/" + name;
}

inline std::vector<std::string> texts(const std::vector<model::Element>& els) {
  std::vector<std::string> out;
  for (const model::Element& e : els) out.push_back(e.text);
  return out;
}

}  // namespace vorn_tessary::loader::pdf::testing
