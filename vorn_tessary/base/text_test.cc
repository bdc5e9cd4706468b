#include "vorn_tessary/base/text.h"

#include <gtest/gtest.h>

#include "vorn_tessary/base/http_client.h"
#include "vorn_tessary/base/py_errors.h"

// Broad agreement with Python's str methods is checked by the differential
// harness (testdata/text_regex/harness.py); these are the cases that matter.

namespace vorn_tessary {
namespace {

using Strings = std::vector<std::string>;

TEST(Text, FindsTheFirstByteThatIsNotStrictUtf8) {
  constexpr size_t kNone = std::string_view::npos;
  struct Case {
    std::string_view in;
    size_t want;
  };
  const Case cases[] = {
      {"plain ascii text, longer than eight bytes", kNone},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", kNone},
      {"a\xED\xA0\x80", 1},     // a lone surrogate, as Python's surrogatepass writes it
      {"ab\xC0\xAF", 2},        // overlong
      {"\xF5\x80\x80\x80", 0},  // past U+10FFFF
      {"\xF8\x80\x80", 0},      // no lead byte at all
      {"abcdefgh\xE2\x82", 8},  // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(invalid_utf8_at(c.in), c.want);
  }
}

TEST(Text, StripUsesPythonWhitespace) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\x1c\x1d\x1e\x1f"
       "a",
       "a"},  // U+001C..U+001F are whitespace to Python
      {"\u3000\u00a0a\u2003\u0085", "a"},
      {"\u200ba\u200b", "\u200ba\u200b"},  // zero-width space is not
      {"", ""},
      {" \t\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(strip(c.in), c.want) << c.in;
  EXPECT_EQ(lstrip(" a "), "a ");
  EXPECT_EQ(rstrip(" a "), " a");
  EXPECT_EQ(strip("\u00e9xa\u00e9", "\u00e9x"), "a");  // chars is a set of code points
  EXPECT_EQ(rstrip("ab..", "."), "ab");
}

TEST(Text, CountsSlicesAndIndexesCodePoints) {
  EXPECT_EQ(code_point_length("caf\u00e9\U0001F600"), 5u);
  // Runs of ASCII longer than a word, and a multibyte one across its end.
  EXPECT_EQ(code_point_length("abcdefgh\u00e9ijklmnopq\U0001F600rs"), 21u);
  EXPECT_EQ(code_point_length("abcdefg\u00e9"), 8u);
  EXPECT_EQ(encode_utf8(decode_utf8("a\u00e9\U0001F600")), "a\u00e9\U0001F600");
  struct Case {
    std::optional<long> start, stop;
    std::string want;
  };
  const std::string s = "a\u00e9\U0001F600d";
  const Case cases[] = {
      {1, 3, "\u00e9\U0001F600"},
      {-2, std::nullopt, "\U0001F600d"},
      {std::nullopt, -3, "a"},
      {-10, 10, s},  // bounds clamp
      {3, 1, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(py_slice(s, c.start, c.stop), c.want);
  EXPECT_EQ(char_at(s, 2), "\U0001F600");
  EXPECT_EQ(char_at(s, -1), "d");
  EXPECT_THROW(char_at(s, 4), IndexError);
  EXPECT_THROW(char_at(s, -5), IndexError);
}

TEST(Text, SplitsAsPython) {
  EXPECT_EQ(split("  a \u00a0b\x1c c  "), (Strings{"a", "b", "c"}));
  EXPECT_EQ(split("  a  b  c  ", 1), (Strings{"a", "b  c  "}));
  EXPECT_EQ(split("  a b ", 0), (Strings{"a b "}));
  EXPECT_EQ(split(" \t "), Strings{});
  EXPECT_EQ(split("a,,b", ","), (Strings{"a", "", "b"}));
  EXPECT_EQ(split("a,b,c", ",", 1), (Strings{"a", "b,c"}));
  EXPECT_EQ(split("", ","), (Strings{""}));
  EXPECT_THROW(split("a", ""), ValueError);
}

TEST(Splitlines, BreaksWhereCPythonBreaks) {
  struct Case {
    std::string_view in;
    Strings want, with_ends;
  };
  const Case cases[] = {
      {"a\r\nb", {"a", "b"}, {"a\r\n", "b"}},  // CRLF is one break
      {"a\x1c"
       "b",
       {"a", "b"},
       {"a\x1c", "b"}},         // U+001C ends a line too
      {"a\n", {"a"}, {"a\n"}},  // no empty last line
      {"a\n\nb\u2028", {"a", "", "b"}, {"a\n", "\n", "b\u2028"}},
      {"a\x1f"
       "b",
       {"a\x1f"
        "b"},
       {"a\x1f"
        "b"}},  // U+001F does not
      {"", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(splitlines(c.in), c.want);
    EXPECT_EQ(splitlines(c.in, true), c.with_ends);
  }
}

TEST(Text, MapsCaseWithFullUnicodeRules) {
  EXPECT_EQ(to_upper("stra\u00dfe \ufb01"), "STRASSE FI");                                    // one to many
  EXPECT_EQ(to_lower("\u039f\u0394\u039f\u03a3 \u03a3"), "\u03bf\u03b4\u03bf\u03c2 \u03c3");  // final sigma
  EXPECT_EQ(to_lower("\u0130"), "i\u0307");  // no Turkish rule
  EXPECT_EQ(casefold("Stra\u00dfe"), "strasse");
  EXPECT_EQ(to_upper("\u01c6"), "\u01c4");
}

TEST(Text, ClassifiesAsPython) {
  struct Case {
    std::string_view s;
    bool upper, lower, digit, decimal, space, alpha;
  };
  const Case cases[] = {
      {"ABC1", true, false, false, false, false, false},
      {"abc\u00aa", false, true, false, false, false, true},  // ª is lowercase
      {"\u01c5", false, false, false, false, false, true},    // titlecase ǅ
      {"\u00b2", false, false, true, false, false, false},    // superscript two
      {"\u0663\u0664", false, false, true, true, false, false},
      {"\x1c\u3000", false, false, false, false, true, false},
      {"\u00e9\u4e00", false, true, false, false, false, true},
      {"e\u0301", false, true, false, false, false, false},  // a combining mark
      {"\ua7f2", false, false, false, false, false, true},   // lowercase only since Unicode 15
      {"", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.s));
    EXPECT_EQ(is_upper(c.s), c.upper);
    EXPECT_EQ(is_lower(c.s), c.lower);
    EXPECT_EQ(is_digit(c.s), c.digit);
    EXPECT_EQ(is_decimal(c.s), c.decimal);
    EXPECT_EQ(is_space(c.s), c.space);
    EXPECT_EQ(is_alpha(c.s), c.alpha);
  }
}

}  // namespace
}  // namespace vorn_tessary

namespace vorn_tessary {
namespace {

TEST(Text, RstripReadsBackOverMalformedTails) {
  EXPECT_EQ(rstrip("a \xff \u3000"), "a \xff");
  EXPECT_EQ(rstrip("a\xe2\x80 "), "a\xe2\x80");  // a truncated sequence is no space
  EXPECT_EQ(rstrip("\xe2\x80\x83"), "");         // U+2003 alone
  EXPECT_EQ(strip(" \x85x\xc2\x85"), "\x85x");   // a lone continuation byte is kept
}

TEST(Text, Base64EncodesAsRfc4648) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string_view("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(base64_encode(bytes), want) << bytes;
  EXPECT_EQ(basic_authorization("user", "pa:ss"), "Basic dXNlcjpwYTpzcw==");
}

TEST(Text, Base64DecodesAsPythonB64decode) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"Zm9v\nYmE=", "fooba"},       // characters outside the alphabet are skipped
      {"Z m 9 v", "foo"}, {"Zm9vYg==trailing", "foob"},  // complete padding ends the input
      {"Zg=a=", "f\x06"},                                // an early "=" does not
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(base64_decode(text), want) << text;
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"Zm9vYg=", "Incorrect padding"},
      {"Zm9vYmE", "Incorrect padding"},
      {"Zm9vY",
       "Invalid base64-encoded string: number of data characters (5) cannot be 1 more "
       "than a multiple of 4"},
      {"Zm9v\xc3\xa9", "string argument should contain only ASCII characters"},
  };
  for (const auto& [text, message] : bad) {
    try {
      base64_decode(text);
      ADD_FAILURE() << text;
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

}  // namespace
}  // namespace vorn_tessary
