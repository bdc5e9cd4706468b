// BaseDataGenerator: the contract of every data generator: derive
// data or metadata from a list of chunks, returning a new list.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::data_generator {

class BaseDataGenerator {
 public:
  virtual ~BaseDataGenerator();
  // The new list of chunk records: the contract every stage hands its
  // records through. The default converts through the element maps' form,
  // for a generator that works on those.
  virtual model::ElementList generate(model::ElementList elements, const Json& options);
  // The element maps' form.
  virtual Json generate(const Json& elements, const Json& options) = 0;
};

}  // namespace vorn_tessary::data_generator
