// BaseConverter: the contract of every converter: convert a source document
// into the output directory.
#pragma once
#include <string>
#include <vector>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::converter {

class BaseConverter {
 public:
  virtual ~BaseConverter();
  // Returns the converted file's path; raises ConversionError when the
  // conversion fails or leaves no output.
  virtual std::string convert(const std::string& source, const std::string& output, const Json& options) = 0;
};

}  // namespace vorn_tessary::converter
