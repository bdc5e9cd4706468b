// Numbers in text the way Python reads and writes them: int() and float()
// of a string, round() with ties to even, and "%g" formatting. (The shortest
// repr of a float is float_repr() in py_repr.h.) Pure and thread-safe.
//   parse_int(" \u0661\u0662 ")      // 12: any Unicode decimal digits
//   parse_float("1_000.5")          // 1000.5
//   round_half_even(2.675, 2)       // 2.67: the double lies below the tie
//   format_g(1e16)                  // "1e+16"
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_tessary {

// int(text): optional surrounding white space, a sign, decimal digits of any
// script with single underscores between them. Throws ValueError with
// Python's message ("invalid literal for int() with base 10: '...'"), and
// ValueError for a value outside the 64-bit range.
int64_t parse_int(std::string_view text);

// float(text): decimal notation with optional exponent, "inf", "infinity"
// or "nan" in any case, an optional sign, underscores between digits, Unicode
// digits and surrounding white space. Overflow gives an infinity. Throws
// ValueError("could not convert string to float: '...'").
double parse_float(std::string_view text);

// round(x, ndigits): the double nearest to x rounded to `ndigits` decimal
// places (negative: tens, hundreds...), exact ties to even; NaN and
// infinities unchanged.
double round_half_even(double x, int ndigits);

// round(x): the nearest integer with ties to even, as a double. Throws
// ValueError for NaN and infinities, which have no integer.
double round_half_even(double x);

// "%.<precision>g" % x as Python prints it ("inf", "-inf", "nan").
std::string format_g(double x, int precision = 6);

}  // namespace vorn_tessary
