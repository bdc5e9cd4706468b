/*
 * Checks integer and float parsing, rounding and "%g" formatting against tables of inputs and
 * expected values. Refused inputs must throw ValueError, and one message of each parser is
 * compared in full.
 */
#include "vorn_tessary/utils/text_number.h"

#include <cmath>

#include <gtest/gtest.h>

#include "vorn_tessary/base/py_errors.h"

namespace vorn_tessary {
namespace {

TEST(TextNumber, ParsesIntAsPython) {
  struct Case {
    std::string_view in;
    int64_t want;
  };
  const Case cases[] = {
      {" 42\n", 42},
      {"+7", 7},
      {"-0", 0},
      {"1_000", 1000},
      {"0_1", 1},
      {"\u0663\u0664", 34},
      {"\u00a05\u3000", 5},
      {"\u0085"
       "5",
       5},  // non-ASCII white space counts
      {"-9223372036854775808", INT64_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_int(c.in), c.want) << c.in;
  // The superscript two is a digit but not a decimal one, so it is refused. The literal is split
  // after \x1c because a hex escape would otherwise take in the 5.
  for (std::string_view bad : {"", " ", "_1", "1_", "1__0", "- 5", "\u00b2", "1.0",
                               "\x1c"
                               "5",
                               "0x10", "9223372036854775808"}) {
    EXPECT_THROW(parse_int(bad), ValueError) << bad;
  }
  try {
    parse_int("12a");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '12a'");
  }
}

TEST(TextNumber, ParsesFloatAsPython) {
  struct Case {
    std::string_view in;
    double want;
  };
  // An underscore may stand between exponent digits, so "1e1_0" is 1e10, while "1_e5" below has a
  // letter on one side and fails.
  const Case cases[] = {
      {"1_0.5", 10.5},
      {"1e1_0", 1e10},
      {".5", 0.5},
      {"5.", 5.0},
      {" -2.5E-3 ", -2.5e-3},
      {"\u0663.5", 3.5},
      {"+iNfInItY", HUGE_VAL},
      {"-inf", -HUGE_VAL},
      {"1e500", HUGE_VAL},
      {"0.1", 0.1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_float(c.in), c.want) << c.in;
  // NaN equals nothing, itself included, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(parse_float("-NaN")));
  for (std::string_view bad : {"", ".", "1e", "1_e5", "1.5_", "in_f", "infinit", "0x10",
                               "\x1c"
                               "1.5",
                               "1.5.2"}) {
    EXPECT_THROW(parse_float(bad), ValueError) << bad;
  }
  try {
    parse_float("x");
    FAIL();
  } catch (const ValueError& e) {
    EXPECT_STREQ(e.what(), "could not convert string to float: 'x'");
  }
}

TEST(TextNumber, RoundsHalfToEven) {
  struct Case {
    double x;
    int ndigits;
    double want;
  };
  // Rounding 1250.5 to units first would give 1250, a tie that goes down to 1200; its exact
  // remainder of 50.5 is over half, so 1300 is right. 99.96 keeps the digits 999, and rounding up
  // carries into a new leading digit: 1000e-1.
  const Case cases[] = {
      {2.675, 2, 2.67},                        // the double is just below the tie
      {0.125, 2, 0.12},                        // an exact tie goes to even
      {0.375, 2, 0.38},   {1250.5, -2, 1300},  // no double rounding through the units
      {1250.0, -2, 1200}, {99.96, 1, 100.0},  {1e300, -400, 0.0}, {5e-324, 400, 5e-324},
  };
  for (const Case& c : cases) EXPECT_EQ(round_half_even(c.x, c.ndigits), c.want) << c.x;
  // With a digit count the result keeps the sign of x even at zero; the one-argument form, checked
  // below, drops it.
  EXPECT_TRUE(std::signbit(round_half_even(-0.4, 0)));
  EXPECT_EQ(round_half_even(2.5), 2.0);
  EXPECT_EQ(round_half_even(-3.5), -4.0);
  EXPECT_FALSE(std::signbit(round_half_even(-0.5)));
  EXPECT_THROW(round_half_even(NAN), ValueError);
  EXPECT_THROW(round_half_even(HUGE_VAL), ValueError);
}

TEST(TextNumber, FormatsPercentG) {
  EXPECT_EQ(format_g(1e16), "1e+16");
  EXPECT_EQ(format_g(0.0001), "0.0001");
  EXPECT_EQ(format_g(-0.0), "-0");
  EXPECT_EQ(format_g(2.5e-5, 3), "2.5e-05");
  // A precision of 0 counts as 1 in "%g", so one significant digit remains.
  EXPECT_EQ(format_g(0.5, 0), "0.5");
  // NaN is answered before printf is used, which could write a sign.
  EXPECT_EQ(format_g(-NAN), "nan");
  EXPECT_EQ(format_g(-HUGE_VAL), "-inf");
}

}  // namespace
}  // namespace vorn_tessary
