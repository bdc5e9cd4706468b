/*
 * Checks that the text helpers strip whitespace by Python's rules and work in code points rather
 * than bytes.
 */
#include "vorn_tessary/utils/text.h"

#include <gtest/gtest.h>

namespace vorn_tessary {
namespace {

TEST(Text, StripUsesPythonWhitespace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\x1c\x1d\x1e\x1f" "a", "a"},  // U+001C..U+001F are whitespace to Python
      {"\u3000\u00a0a\u2003\u0085", "a"},
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not
      {"", ""},
      {" \t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip(c.in), c.want) << c.in;
  EXPECT_EQ(lstrip(" a "), "a ");
  EXPECT_EQ(rstrip(" a "), " a");
}

TEST(Text, CountsCodePoints) {
  // The letters c, a, f plus U+00E9 and U+1F600 are 5 code points, though UTF-8 spends 3 + 2 + 4 =
  // 9 bytes on them.
  EXPECT_EQ(code_point_length("caf\u00e9\U0001F600"), 5u);
  EXPECT_EQ(encode_utf8(decode_utf8("a\u00e9\U0001F600")), "a\u00e9\U0001F600");
}

}  // namespace
}  // namespace vorn_tessary
