// UTF-8 text helpers with Python's str semantics: code points, Python's
// whitespace set and strip. All functions are pure and thread-safe.
//   std::string_view s = strip("\u3000 text \x1c");   // "text"
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_tessary {

// Decodes the code point at byte offset `i` and advances `i` past it. Invalid
// bytes decode one at a time as U+FFFD... except lone surrogates written as
// three bytes, which decode to the surrogate itself.
char32_t next_code_point(std::string_view s, size_t& i);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(char32_t cp, std::string& out);

std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

// Number of code points, as Python's len().
size_t code_point_length(std::string_view s);

// True for every character Python's str.isspace() accepts.
bool is_py_whitespace(char32_t cp);

// str.strip(), lstrip() and rstrip() without arguments.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

}  // namespace vorn_tessary
