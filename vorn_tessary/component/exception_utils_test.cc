/*
 * Runs normalize_errors over small lambdas and checks both what reaches the caller and what is
 * logged. The fixture is built anew for each test, so each has its own log capture.
 */
#include "vorn_tessary/component/exception_utils.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/log_capture.h"
#include "vorn_core/logging.h"
#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/exceptions.h"

namespace vorn_tessary {
namespace {

class NormalizeErrors : public testing::Test {
 protected:
  vorn_testing::LogCapture log;
};

TEST_F(NormalizeErrors, PassesResultsAndCodedErrorsUnchanged) {
  EXPECT_EQ(normalize_errors("X", [] { return 7; }), 7);
  EXPECT_THROW(normalize_errors("X", []() -> int { throw InvalidFileError("x"); }), InvalidFileError);
  EXPECT_TRUE(log.records().empty());
}

TEST_F(NormalizeErrors, OrdinaryFailureBecomesUnexpectedErrorOnce) {
  try {
    // The inner call has already thrown UnexpectedError when the outer one catches it; passing it
    // on unchanged keeps "Inner" as the component and the log at one record.
    normalize_errors("Outer",
                     [] { return normalize_errors("Inner", []() -> int { throw ValueError("boom"); }); });
    FAIL();
  } catch (const UnexpectedError& e) {
    Json info = e.debug_info();
    EXPECT_EQ(info["component"], "Inner");
    EXPECT_EQ(info["error_type"], "ValueError");
    EXPECT_EQ(info["original_message"], "boom");
    EXPECT_EQ(e.message(), UnexpectedError::kDefaultMessage);
  }
  const auto records = log.records();
  // Stops the test on a wrong count, since records[0] below needs an element.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "vorn_tessary.utils.exception_utils");
  EXPECT_EQ(records[0].level, vorn_core::kWarning);
  EXPECT_EQ(records[0].format, "An unexpected error occurred in %s: %s");
  EXPECT_EQ(records[0].args, Json::array({"Inner", "boom"}));
  EXPECT_TRUE(records[0].has_exc);
}

}  // namespace
}  // namespace vorn_tessary
