/*
 * Pins down how retry settings are read from JSON, written back, refused, and turned into waiting
 * times. A small struct and a table tying each key to a value kind and a member stand in for a
 * real configuration. The tests parse JSON text through that table and compare the whole struct,
 * the exact error text or the computed wait. Expectations sit mostly in case lists, so a new rule
 * usually means a new row.
 */
#include "vorn_tessary/base/retry_policy.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

// A record with a field of every kind.
struct Config {
  int retries = 3;
  int whole = 0;
  double delay = 1;
  double timeout = 60;
  std::optional<double> limit;
  bool jitter = true;
  bool operator==(const Config&) const = default;
};
// Order matters here: both the written JSON and the list of names in the unknown-field message
// follow it.
const RetryField<Config> kFields[] = {
    {"retries", RetryValue::kRetries, &Config::retries},
    {"whole", RetryValue::kWholeRetries, &Config::whole},
    {"delay", RetryValue::kSeconds, &Config::delay},
    {"timeout", RetryValue::kPositiveSeconds, &Config::timeout},
    {"limit", RetryValue::kPositiveSecondsOrNone, &Config::limit},
    {"jitter", RetryValue::kSwitch, &Config::jitter},
};

// The extra name is accepted as a key although no row reads it. It comes last in the unknown-field
// message and is not written back.
Config read(const char* json) { return read_retry_fields<Config>(Json::parse(json), kFields, {"classes"}); }

TEST(RetryPolicy, ReadsEachKindAndKeepsDefaultsForFieldsLeftOut) {
  EXPECT_EQ(read("null"), Config{});
  EXPECT_EQ(read("{}"), Config{});
  const Config c =
      read(R"({"retries":0,"whole":100,"delay":0,"timeout":0.5,"limit":2,"jitter":false,"classes":[]})");
  EXPECT_EQ(c, (Config{0, 100, 0.0, 0.5, 2.0, false}));
  EXPECT_EQ(read(R"({"limit":5,"retries":100})").limit, 5.0);
  EXPECT_EQ(read(R"({"limit":null})").limit, std::nullopt);
  // Written back in the table's order, an absent optional as null.
  EXPECT_EQ(retry_fields_json<Config>(c, kFields).dump(),
            R"({"retries":0,"whole":100,"delay":0.0,"timeout":0.5,"limit":2.0,"jitter":false})");
  EXPECT_EQ(retry_fields_json<Config>(Config{}, kFields)["limit"], nullptr);
}

TEST(RetryPolicy, RefusesWhatAFieldDoesNotAccept) {
  struct Case {
    const char* json;
    bool type_error;
    const char* message;
  };
  // The flag picks the exception: true for TypeError, false for ValueError. The kinds differ on
  // the same input: 1.5 is a type error for retries but a value error for whole. A JSON true is
  // refused as an integer, although Python's bool is a subclass of int.
  const Case cases[] = {
      {"[]", true, "retry_config must be a mapping"},
      {R"({"backoff":2})", false,
       "retry_config has no field 'backoff'; use retries, whole, delay, timeout, limit, jitter or classes"},
      {R"({"retries":1.5})", true, "retry_config field 'retries' must be an integer, not float"},
      {R"({"retries":true})", true, "retry_config field 'retries' must be an integer, not bool"},
      {R"({"retries":101})", false, "retry_config field 'retries' must be from 0 to 100"},
      {R"({"retries":-1})", false, "retry_config field 'retries' must be from 0 to 100"},
      {R"({"whole":1.5})", false, "retry_config field 'whole' must be a whole number from 0 to 100"},
      {R"({"whole":101})", false, "retry_config field 'whole' must be a whole number from 0 to 100"},
      {R"({"whole":"1"})", true, "retry_config field 'whole' must be a number, not str"},
      {R"({"delay":"1"})", true, "retry_config field 'delay' must be a number, not str"},
      {R"({"delay":-0.5})", false, "retry_config field 'delay' must be a finite number of 0 or more seconds"},
      {R"({"timeout":0})", false, "retry_config field 'timeout' must be above 0 seconds"},
      {R"({"timeout":null})", true, "retry_config field 'timeout' must be a number, not NoneType"},
      {R"({"limit":0})", false, "retry_config field 'limit' must be above 0 seconds or None"},
      {R"({"jitter":1})", true, "retry_config field 'jitter' must be a bool, not int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    try {
      read(c.json);
      // Without this, a value wrongly accepted would pass unnoticed, since the checks sit in the
      // handlers.
      ADD_FAILURE() << "accepted";
    } catch (const TypeError& e) {
      EXPECT_TRUE(c.type_error);
      EXPECT_STREQ(e.what(), c.message);
    } catch (const ValueError& e) {
      EXPECT_FALSE(c.type_error);
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // Infinity is no number of seconds to wait.
  Json inf = Json::object();
  // Set directly because JSON text has no way to write infinity.
  inf["delay"] = std::numeric_limits<double>::infinity();
  EXPECT_THROW(read_retry_fields<Config>(inf, kFields), ValueError);
}

TEST(RetryPolicy, WaitsDoubleUpToTheCap) {
  struct Case {
    double first;
    int retry;
    double cap, added, want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Retry numbers start at 1, which waits the first delay itself. For the fourth row, 0.5 doubled
  // twice is 2, and the added 0.25 makes 2.25. A NaN first delay gives the cap.
  const Case cases[] = {
      {1, 1, 10, 0, 1},         {1, 2, 10, 0, 2}, {1, 5, 10, 0, 10},
      {0.5, 3, 10, 0.25, 2.25}, {0, 7, 10, 0, 0}, {20, 1, 10, 0, 10},  // capped from the first
      {1, 5000, 10, 0, 10},                                            // past a double's range: the cap
      {nan, 1, 3, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.retry);
    EXPECT_DOUBLE_EQ(exponential_wait(c.first, c.retry, c.cap, c.added), c.want);
  }
}

}  // namespace
}  // namespace vorn_tessary
