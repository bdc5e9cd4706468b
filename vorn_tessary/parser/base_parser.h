// BaseParser: the contract of every parser: give loaded elements their
// structure. Options it does not know are accepted and ignored.
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/json_fwd.h"

namespace vorn_tessary::parser {

class BaseParser {
 public:
  virtual ~BaseParser();
  // Returns the parsed elements.
  virtual Json parse(const Json& loaded_elements, const Json& options) = 0;
};

}  // namespace vorn_tessary::parser
