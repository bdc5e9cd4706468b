#include "vorn_tessary/utils/regex_translate.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"
#include "vorn_tessary/utils/regex.h"

// Patterns in Python's syntax that PCRE2 reads otherwise or not at all,
// compiled and matched as Python's re matches them.

namespace vorn_tessary::re {
namespace {

TEST(RegexTranslate, PythonOnlySyntaxMatchesAsInPython) {
  struct Case {
    const char* pattern;
    int flags;
    const char* text;
    std::optional<std::string> want;  // the first match
  };
  const Case cases[] = {
      {"a{,2}", 0, "aaa", "aa"},
      {"a{,}b", 0, "aab", "aab"},
      {R"(\s)", 0, "x\x1c", "\x1c"},          // U+001C..U+001F are white space
      {R"(\s)", 0, "x\u180e", std::nullopt},  // U+180E is not
      {R"([^\S])", 0, "x\x1f", "\x1f"},
      {R"([\S\d]+)", 0, "a1\x1c", "a1"},
      {R"(\v)", 0, "\n\x0b", "\x0b"},  // a vertical tab, not a class
      {R"(\u00e9\N{LATIN SMALL LETTER E WITH ACUTE})", 0, "\u00e9\u00e9", "\u00e9\u00e9"},
      {"[[:alpha:]]+", 0, "ab:]", ":]"},  // a set of [ : a l p h, then ]
      {"a # comment [ with a bracket\n b", VERBOSE, "ab", "ab"},
      {R"(a\ b[ ])", VERBOSE, "a b ", "a b "},
      {"(?i)x(?-i:[a-z])", 0, "XA Xa", "Xa"},
      {"(?i:pasal)", 0, "PA\u017fAL", "PA\u017fAL"},             // long s folds to s
      {"[IVX]+", IGNORECASE, "\u0131v\u0130", "\u0131v\u0130"},  // dotless and dotted i
      {"i", IGNORECASE, "\u0130", "\u0130"},
      {R"(\101\x42)", 0, "AB", "AB"},  // octal and hex escapes
      // Possessive repeats give nothing back, even a failed last round.
      {R"(x(?:\s+(?:a|b)\b)*+)", 0, "x a dalam", "x a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto m = Pattern(c.pattern, c.flags).search(c.text);
    ASSERT_EQ(m.has_value(), c.want.has_value());
    if (m) {
      EXPECT_EQ(m->group(), *c.want);
    }
  }
  // A possessively repeated group that a later alternative abandons keeps
  // no capture.
  auto m = Pattern(R"((\S{2})*+x|y?)").search("A]");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->matched(1));
}

TEST(RegexTranslate, RefusesWhatPythonRefuses) {
  for (const char* bad : {"(", "a)", "[a", R"(\q)", R"(\Q)", "(?<n>a)", "a(?i)b", R"((a)\2)", R"((a\1))",
                          "(?P=x)", "(?P<x>a)(?P<x>b)", "a{2,1}", "(?a)x", "*a", "(*UTF)a", R"(\x4)"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Pattern{bad}, ValueError);
  }
  EXPECT_THROW(Pattern("a* ?", VERBOSE), ValueError);  // two repeats in a row
}

}  // namespace
}  // namespace vorn_tessary::re
