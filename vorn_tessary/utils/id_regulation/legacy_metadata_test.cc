/*
 * Checks the key fallback and its reporting through FailureCapture, which gathers the recorded
 * failures and the warnings. The first test stays on paths that must not warn; the second drives
 * one legacy key through 1000 reads to see which counts produce a summary.
 */
#include "vorn_tessary/utils/id_regulation/legacy_metadata.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "vorn_tessary/utils/id_regulation/test_support.h"

namespace vorn_tessary::id_regulation {
namespace {

using Ids = std::vector<std::string>;

// Each row gives the metadata, the ids wanted and how many shape failures it should leave. "zero"
// and "number" differ on purpose: 0 is falsy and passes silently as no ids, while 5 is a value of
// the wrong shape.
TEST(LegacyAmendsKey, CurrentKeyWinsAndValuesAreCoerced) {
  FailureCapture capture;
  struct Case {
    const char* name;
    Json meta;
    Ids want;
    size_t shape_failures;
  };
  const Case cases[] = {
      {"list", {{"cur", {"A", "B"}}, {"leg", "C"}}, {"A", "B"}, 0},
      {"empty list wins", {{"cur", Json::array()}, {"leg", "C"}}, {}, 0},
      {"null wins", {{"cur", nullptr}, {"leg", "C"}}, {}, 0},
      {"bare text", {{"cur", "A"}}, {"A"}, 0},
      {"mixed list", {{"cur", {"A", 5}}}, {}, 1},
      {"number", {{"cur", 5}}, {}, 1},
      {"map", {{"cur", {{"a", 1}}}}, {}, 1},
      {"zero", {{"cur", 0}}, {}, 0},
      {"neither", Json::object(), {}, 0},
      {"legacy empty", {{"leg", ""}}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture outlives the loop, so it is emptied for each row; otherwise failures of earlier
    // rows would be counted again.
    capture.failures.clear();
    EXPECT_EQ(read_amends_regulations(c.meta, "cur", "leg"), c.want);
    ASSERT_EQ(capture.failures.size(), c.shape_failures);
    if (c.shape_failures) {
      EXPECT_EQ(capture.failures[0]["code"], "VORN-KRV-METADATA-SHAPE-INVALID");
      EXPECT_EQ(capture.failures[0]["context"]["operation"], "read_amends_regulations");
    }
  }
  // No row falls back to a legacy value that holds anything, so neither a warning nor a count may
  // appear. The "legacy empty" row proves that an empty text does not count as a read.
  EXPECT_TRUE(capture.warnings.empty());
  EXPECT_EQ(legacy_key_occurrences("leg"), 0);
}

TEST(LegacyAmendsKey, FallbackWarnsEveryTimeAndSummarisesAtMilestones) {
  FailureCapture capture;
  const Json meta = {{"regulation_amends_regulation", "C"}};
  EXPECT_EQ(read_amends_regulations(meta, "regulation_amends_regulations", "regulation_amends_regulation"),
            Ids{"C"});
  ASSERT_EQ(capture.warnings.size(), 1u);
  EXPECT_EQ(capture.warnings[0],
            "Metadata key 'regulation_amends_regulation' is deprecated and will stop being read in a "
            "future release; it was superseded by 'regulation_amends_regulations'. This metadata was "
            "produced by an older version of IDRegulationParser -- re-parse the source document, or "
            "migrate the stored metadata, to keep its value from being dropped once the fallback is "
            "removed.");
  ASSERT_EQ(capture.failures.size(), 1u);
  EXPECT_EQ(capture.failures[0]["code"], "VORN-KRV-LEGACY-METADATA-KEY");
  EXPECT_EQ(capture.failures[0]["context"]["occurrences"], 1);
  EXPECT_EQ(capture.failures[0]["context"]["legacyKey"], "regulation_amends_regulation");

  // The same key read 1000 times: summaries at 1, 10, 100, 200, ..., 1000.
  for (int i = 1; i < 1000; ++i)
    read_amends_regulations(meta, "regulation_amends_regulations", "regulation_amends_regulation");
  // The warning is not thinned out like the summaries: the first read and the 999 in the loop each
  // give one.
  EXPECT_EQ(capture.warnings.size(), 1000u);
  std::vector<long long> counts;
  for (const Json& f : capture.failures) counts.push_back(f["context"]["occurrences"]);
  // 100 and 1000 are both milestones and multiples of the interval, yet each appears once, since
  // one read yields at most one summary.
  EXPECT_EQ(counts, (std::vector<long long>{1, 10, 100, 200, 300, 400, 500, 600, 700, 800, 900, 1000}));

  // Another legacy key is counted on its own; a bad legacy shape is both
  // reported and recorded as a shape failure.
  capture.failures.clear();
  EXPECT_EQ(read_amends_regulations({{"amends_regulation", 7}}, "amends_regulations", "amends_regulation"),
            Ids{});
  // The order is part of the check: the legacy summary comes first because the read is reported
  // before the value 7 is coerced.
  ASSERT_EQ(capture.failures.size(), 2u);
  EXPECT_EQ(capture.failures[0]["context"]["occurrences"], 1);
  EXPECT_EQ(capture.failures[1]["code"], "VORN-KRV-METADATA-SHAPE-INVALID");
}

}  // namespace
}  // namespace vorn_tessary::id_regulation
