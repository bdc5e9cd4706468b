// BaseChunker: the contract of every chunker: cut elements into chunks.
// Options it does not know are accepted and ignored.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"
#include "vorn_tessary/model/element.h"

namespace vorn_tessary::chunker {

class BaseChunker {
 public:
  virtual ~BaseChunker();
  // Returns the chunk records of element records: the contract every
  // stage hands its records through. The default converts through the
  // element maps' form, for a chunker that works on those.
  virtual model::ElementList chunk(model::ElementList elements, const Json& options);
  // The element maps' form: returns the chunk elements.
  virtual Json chunk(const Json& elements, const Json& options) = 0;
};

}  // namespace vorn_tessary::chunker
