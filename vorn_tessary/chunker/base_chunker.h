// BaseChunker: the contract of every chunker: cut elements into chunks.
// Options it does not know are accepted and ignored.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::chunker {

class BaseChunker {
 public:
  virtual ~BaseChunker();
  // Returns the chunk elements.
  virtual Json chunk(const Json& elements, const Json& options) = 0;
};

}  // namespace vorn_tessary::chunker
