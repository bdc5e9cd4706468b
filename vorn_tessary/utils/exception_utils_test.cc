/*
 * Checks which errors normalize_errors lets through and which it logs and replaces. The fixture
 * swaps the process-wide log sink for one that copies each record into `records`, so a test runs
 * failing operations first and then looks at both the thrown error and the log.
 */
#include "vorn_tessary/utils/exception_utils.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vorn_core/logging.h"
#include "vorn_tessary/exceptions.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

struct Captured {
  std::string logger, format;
  int level = 0;
  Json args;
  bool has_exc = false;
};

class NormalizeErrors : public testing::Test {
 protected:
  void SetUp() override {
    vorn_core::LoggerManager::set_sink(
        {[](const std::string&, int) { return true; },
         [this](const vorn_core::LogRecord& r) {
           records.push_back({r.logger, r.format, r.level, r.args, r.exc != nullptr});
         }});
  }
  // The sink holds `this`, so it must be replaced before the fixture is destroyed.
  void TearDown() override { vorn_core::LoggerManager::set_sink({}); }
  std::vector<Captured> records;
};

TEST_F(NormalizeErrors, PassesResultsAndCodedErrorsUnchanged) {
  EXPECT_EQ(normalize_errors("X", [] { return 7; }), 7);
  EXPECT_THROW(normalize_errors("X", []() -> int { throw InvalidFileError("x"); }),
               InvalidFileError);
  EXPECT_TRUE(records.empty());
}

// Two nested wrappers meet one ValueError: the inner one logs and converts it, and the outer one
// passes the resulting UnexpectedError on. Hence the component stays "Inner" and there is one
// record, not two.
TEST_F(NormalizeErrors, OrdinaryFailureBecomesUnexpectedErrorOnce) {
  try {
    normalize_errors("Outer", [] {
      return normalize_errors("Inner", []() -> int { throw ValueError("boom"); });
    });
    FAIL();
  } catch (const UnexpectedError& e) {
    Json info = e.debug_info();
    EXPECT_EQ(info["component"], "Inner");
    EXPECT_EQ(info["error_type"], "ValueError");
    EXPECT_EQ(info["original_message"], "boom");
    EXPECT_EQ(e.message(), UnexpectedError::kDefaultMessage);
  }
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].logger, "vorn_tessary.utils.exception_utils");
  EXPECT_EQ(records[0].level, vorn_core::kWarning);
  EXPECT_EQ(records[0].format, "An unexpected error occurred in %s: %s");
  EXPECT_EQ(records[0].args, Json::array({"Inner", "boom"}));
  EXPECT_TRUE(records[0].has_exc);
}

}  // namespace
}  // namespace vorn_tessary
