/*
 * Pins the retry loop and its settings without real waiting: the sleep callback handed to each
 * executor records the waits or fails the test. One executor goes through exhausted retries, a
 * refused error and a late success, and a second one has no retries at all. The settings test
 * checks which defaults from_json keeps and whether bad input raises TypeError or ValueError.
 */
#include "vorn_tessary/downloader/retryable_downloader.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::downloader {
namespace {

struct Transient : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An exception_ptr cannot be inspected directly, so the error is rethrown and its type picks the
// handler.
bool transient_only(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const Transient&) {
    return true;
  } catch (...) {
    return false;
  }
}

TEST(RetryExecutor, RetriesTransientFailuresUpToMaxRetriesThenRaisesTheLast) {
  std::vector<double> slept;
  std::vector<int> logged;
  RetryExecutor retry(RetryConfig::from_json({{"max_retries", 3}, {"jitter", false}}),
                      [&](double s) { slept.push_back(s); });
  int calls = 0;
  auto log = [&](int attempt, int attempts, double, const std::exception_ptr&) {
    EXPECT_EQ(attempts, 4);
    logged.push_back(attempt);
  };
  try {
    // The call count goes into the message, so the text caught below tells which attempt's error
    // came out.
    retry.run([&]() -> int { throw Transient("down " + std::to_string(++calls)); }, transient_only, log);
    FAIL() << "no error";
  } catch (const Transient& e) {
    EXPECT_STREQ(e.what(), "down 4");  // the last attempt's own error
  }
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(logged, (std::vector<int>{1, 2, 3}));
  // With jitter off the waits are exact: 1*2^0, 1*2^1 and 1*2^2, under the default cap of 10. No
  // wait follows the fourth failure.
  EXPECT_EQ(slept, (std::vector<double>{1, 2, 4}));

  // A refused error ends the run at once, unlogged; a success is returned.
  calls = 0;
  logged.clear();
  EXPECT_THROW(retry.run(
                   [&]() -> int {
                     ++calls;
                     throw std::logic_error("bad");
                   },
                   transient_only, log),
               std::logic_error);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(logged.empty());
  calls = 0;
  EXPECT_EQ(retry.run(
                [&] {
                  // Calls 1 and 2 fail and call 3 returns, within the 4 attempts allowed.
                  if (++calls < 3) throw Transient("x");
                  return 7;
                },
                transient_only, log),
            7);

  // max_retries 0: one attempt.
  RetryExecutor once(RetryConfig::from_json({{"max_retries", 0}}), [&](double) { FAIL(); });
  calls = 0;
  // attempts() is 1 here, so the first failure is rethrown before should_retry is asked or a wait
  // starts.
  EXPECT_THROW(once.run(
                   [&]() -> int {
                     ++calls;
                     throw Transient("x");
                   },
                   transient_only),
               Transient);
  EXPECT_EQ(calls, 1);
}

TEST(RetryConfig, RefusesUnknownFieldsAndBadValues) {
  EXPECT_EQ(RetryConfig::from_json(nullptr), RetryConfig{});
  const RetryConfig c = RetryConfig::from_json({{"timeout", 2.5}, {"jitter", false}});
  EXPECT_EQ(c.timeout, 2.5);
  EXPECT_FALSE(c.jitter);
  EXPECT_EQ(c.max_retries, 3);
  struct Case {
    const char* json;
    bool type_error;
  };
  // 101 is just past the limit of 100; true as a count and 1 as a flag show that booleans and
  // integers are not interchangeable.
  const Case cases[] = {
      {R"({"backoff": 2})", false},       {R"({"max_retries": -1})", false},
      {R"({"max_retries": 101})", false}, {R"({"max_retries": 1.5})", true},
      {R"({"max_retries": true})", true}, {R"({"base_delay": "1"})", true},
      {R"({"max_delay": -0.5})", false},  {R"({"timeout": 0})", false},
      {R"({"jitter": 1})", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.json);
    if (k.type_error) {
      EXPECT_THROW(RetryConfig::from_json(Json::parse(k.json)), TypeError);
    } else {
      EXPECT_THROW(RetryConfig::from_json(Json::parse(k.json)), ValueError);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary::downloader
