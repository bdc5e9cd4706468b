// The counter against Python's incremental decoder: the cases and its
// answers come from testdata/validator/make_utf8_cases.py.
#include "vorn_tessary/validator/utf8_counter.h"

#include <fstream>

#include <gtest/gtest.h>

#include "vorn_tessary/base/json.h"
#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary::validator {
namespace {

std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Utf8Counter, AgreesWithPythonsIncrementalDecoder) {
  std::ifstream in(std::string(VT_SOURCE_DIR) + "/testdata/validator/utf8_cases.json");
  ASSERT_TRUE(in) << "run testdata/validator/make_utf8_cases.py";
  const Json cases = Json::parse(in);
  ASSERT_GT(cases.size(), 10u);
  for (const Json& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Utf8Counter counter;
    const Json& pieces = c["pieces"];
    const Json& error = c["error"];
    size_t piece = 0;
    try {
      for (; piece < pieces.size(); ++piece) {
        int64_t n = counter.feed(unhex(pieces[piece].get<std::string>()));
        EXPECT_EQ(n, c["counts"][piece].get<int64_t>());
      }
      counter.finish();
      EXPECT_TRUE(error.is_null()) << "no error raised";
    } catch (const UnicodeDecodeError& e) {
      ASSERT_FALSE(error.is_null()) << e.what();
      EXPECT_EQ(piece, error["piece"].get<size_t>());
      EXPECT_EQ(e.reason(), error["reason"].get<std::string>());
      EXPECT_EQ(e.start(), error["start"].get<size_t>());
      EXPECT_EQ(e.end(), error["end"].get<size_t>());
    }
  }
}

// Every split of a mixed text into two pieces counts each character once.
TEST(Utf8Counter, EverySplitCountsOnce) {
  const std::string text = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";  // a é € 😀 z
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    Utf8Counter counter;
    int64_t n = counter.feed(text.substr(0, cut)) + counter.feed(text.substr(cut));
    counter.finish();
    EXPECT_EQ(n, 5) << "cut at " << cut;
  }
}

// Long valid texts are counted by their start bytes in blocks of 4,080: the
// lengths straddle the blocks, and all-ASCII text fills every byte lane.
TEST(Utf8Counter, CountsLongTextsAcrossItsCountingBlocks) {
  const std::string mixed = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z";  // 11 bytes, 5 characters
  for (size_t repeats : {1, 370, 371, 372, 742, 3001}) {
    std::string text;
    for (size_t i = 0; i < repeats; ++i) text += mixed;
    Utf8Counter counter;
    EXPECT_EQ(counter.feed(text), static_cast<int64_t>(5 * repeats)) << repeats;
  }
  for (size_t size : {4079, 4080, 4081, 100000}) {
    Utf8Counter counter;
    EXPECT_EQ(counter.feed(std::string(size, 'x')), static_cast<int64_t>(size)) << size;
  }
}

}  // namespace
}  // namespace vorn_tessary::validator
