/*
 * Compares the printed forms of strings, sets and None with the text Python gives.
 */
#include "vorn_tessary/base/py_repr.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vorn_tessary {
namespace {

// The cases cover the choice of quote and each escape width: two hex digits up to U+00FF, four up
// to U+FFFF, eight above.
TEST(PyRepr, StringsQuoteAndEscapeAsPython) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"both ' and \"", "'both \\' and \"'"},
      {"tab\tnl\ncr\r", "'tab\\tnl\\ncr\\r'"},
      {"\x01\x7f", "'\\x01\\x7f'"},
      {"caf\u00e9 \u4e2d", "'caf\u00e9 \u4e2d'"},
      {"\u00a0\u200b\u2028", "'\\xa0\\u200b\\u2028'"},
      {"\U000E0001", "'\\U000e0001'"},
      {"back\\slash", "'back\\\\slash'"},
  };
  for (const Case& c : cases) EXPECT_EQ(repr_str(c.in), c.want) << c.in;
}

TEST(PyRepr, SetsAndNone) {
  EXPECT_EQ(repr_set({}), "set()");
  EXPECT_EQ(repr_set({Json("a"), Json(1)}), "{'a', 1}");
  EXPECT_EQ(py_str(Json(nullptr)), "None");
  // A string passes through py_str without quotes.
  EXPECT_EQ(py_str(Json("x")), "x");
}

}  // namespace
}  // namespace vorn_tessary
