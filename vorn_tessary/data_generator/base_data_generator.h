// BaseDataGenerator: the contract of every data generator: derive
// data or metadata from a list of chunks, returning a new list.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::data_generator {

class BaseDataGenerator {
 public:
  virtual ~BaseDataGenerator();
  virtual Json generate(const Json& elements, const Json& options) = 0;
};

}  // namespace vorn_tessary::data_generator
