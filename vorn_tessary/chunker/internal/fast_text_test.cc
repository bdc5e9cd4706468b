#include "vorn_tessary/chunker/internal/fast_text.h"

#include <string>

#include <gtest/gtest.h>

namespace vorn_tessary::chunker {
namespace {

TEST(Utf8Length, CountsCodePointsAcrossWordBoundaries) {
  // Multi-byte sequences at every offset of the eight-byte steps, and the
  // tail after the last full step.
  const std::string pieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x7F"};
  std::string text;
  size_t want = 0;
  for (int i = 0; i < 40; ++i) {
    text += pieces[i % 5];
    ++want;
    ASSERT_EQ(utf8_length(text), want) << text.size() << " bytes";
  }
  EXPECT_EQ(utf8_length(""), 0u);
}

}  // namespace
}  // namespace vorn_tessary::chunker
