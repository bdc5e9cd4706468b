// Python's repr() of a str and of a float, which error messages and the
// JSON writer need below any JSON value.
//   repr_str("it's")   ->  "\"it's\""
//   float_repr(1e16)   ->  "1e+16"
#pragma once
#include <string>
#include <string_view>

namespace vorn_tessary {

// repr(float): the shortest text that reads back as `v`.
std::string float_repr(double v);

// repr(str) of UTF-8 text.
std::string repr_str(std::string_view s);

// repr(bytes): b'...' with \t, \n, \r and \xNN escapes.
std::string repr_bytes(std::string_view b);

// True where Python's str.isprintable() holds for the character.
bool is_py_printable(char32_t cp);

}  // namespace vorn_tessary
