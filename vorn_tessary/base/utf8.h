// UTF-8 at the level of code points: decoding and encoding one character
// at a time, Python's len(), and the strict validity check Python applies
// to text coming from outside. Pure functions; thread-safe.
//   for (size_t i = 0; i < s.size();) { char32_t cp = next_code_point(s, i); ... }
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_tessary {

// Decodes the code point at byte offset `i` and advances `i` past it. Invalid
// bytes decode one at a time as U+FFFD... except lone surrogates written as
// three bytes, which decode to the surrogate itself.
char32_t next_code_point(std::string_view s, size_t& i);

// Offset of the first byte that is not strict UTF-8 (overlong forms and
// surrogates, as a lone surrogate from Python arrives, included), or npos.
size_t invalid_utf8_at(std::string_view s);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(char32_t cp, std::string& out);

// bytes.decode("utf-8", "replace") appended to `out`: valid sequences kept,
// each maximal invalid subpart becoming one U+FFFD, as Python gives them.
void append_utf8_replace(std::string_view bytes, std::string& out);

// The whole text as code points and back.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);

// Number of code points, as Python's len().
size_t code_point_length(std::string_view s);

}  // namespace vorn_tessary
