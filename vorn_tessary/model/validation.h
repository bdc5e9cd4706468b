// Record validation failures, worded as the record library words them:
//   2 validation errors for ElementMetadata
//   source_type
//     Field required [type=missing, input_value={'source': 'a'}, input_type=dict]
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json_fwd.h"

namespace vorn_tessary::model {

struct FieldError {
  enum Kind { kMissing, kNotText };
  std::string field;
  Kind kind;
  Json input;
};

// Throws ValidationError listing every field error of `record`.
[[noreturn]] void throw_validation_error(const std::string& record, const std::vector<FieldError>& errors);

}  // namespace vorn_tessary::model
