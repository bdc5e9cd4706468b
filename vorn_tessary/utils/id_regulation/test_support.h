// Test helpers of the regulation errors: captures recorded failures and
// deprecation warnings for the life of the object, restoring the defaults after.
//   FailureCapture capture;  ...;  EXPECT_EQ(capture.failures.size(), 1u);
#pragma once
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/id_regulation/errors.h"
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"

namespace vorn_tessary::id_regulation {

class FailureCapture {
 public:
  FailureCapture() {
    register_failure_sink([this](const Json& record) { failures.push_back(record); });
    set_deprecation_warning_handler([this](const std::string& m) { warnings.push_back(m); });
  }
  ~FailureCapture() {
    register_failure_sink({});
    set_deprecation_warning_handler({});
  }
  FailureCapture(const FailureCapture&) = delete;
  FailureCapture& operator=(const FailureCapture&) = delete;

  std::vector<Json> failures;
  std::vector<std::string> warnings;
};

}  // namespace vorn_tessary::id_regulation
