// UTF-8 text helpers with Python's str semantics: code points, indexing and
// slicing, Python's whitespace set, strip/split/splitlines, full Unicode case
// mapping and the is*() predicates. Characters count as Python 3.11 counts
// them (Unicode 14.0: a character assigned later is treated as unassigned).
// All functions are pure and thread-safe.
//   std::string_view s = strip("\u3000 text \x1c");   // "text"
//   split("a  b\u00a0c")                              // {"a", "b", "c"}
//   to_upper("stra\u00dfe")                            // "STRASSE"
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_tessary/base/utf8.h"

namespace vorn_tessary {

// s[start:stop] in code points, with Python's rules: negative indexes count
// from the end, nullopt is an open end, and out-of-range bounds clamp.
std::string py_slice(std::string_view s, std::optional<long> start, std::optional<long> stop);

// s[index] as a one-character string; a negative index counts from the end.
// Throws IndexError("string index out of range").
std::string char_at(std::string_view s, long index);

// True for every character Python's str.isspace() accepts.
bool is_py_whitespace(char32_t cp);

// str.strip(), lstrip() and rstrip() without arguments.
std::string_view strip(std::string_view s);
std::string_view lstrip(std::string_view s);
std::string_view rstrip(std::string_view s);

// str.strip(chars) and friends: removes any of the code points in `chars`.
std::string_view strip(std::string_view s, std::string_view chars);
std::string_view lstrip(std::string_view s, std::string_view chars);
std::string_view rstrip(std::string_view s, std::string_view chars);

// str.split() without a separator: runs of white space separate, and white
// space at the ends yields no empty piece. A negative `maxsplit` means no
// limit; after `maxsplit` splits the rest is one piece (leading white space
// dropped).
std::vector<std::string> split(std::string_view s, int maxsplit = -1);

// str.split(sep, maxsplit). Throws ValueError("empty separator") for "".
std::vector<std::string> split(std::string_view s, std::string_view sep, int maxsplit = -1);

// str.splitlines(keepends): breaks at \n, \r, \r\n, \v, \f, U+001C..U+001E,
// U+0085, U+2028 and U+2029; no empty piece after a final break.
std::vector<std::string> splitlines(std::string_view s, bool keepends = false);

// str.upper(), str.lower() and str.casefold(): full Unicode case mapping
// (one character may become several: "\u00df" upper-cases to "SS"), with
// the final-sigma rule of lower().
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);
std::string casefold(std::string_view s);

// str.isupper(), islower(), isdigit(), isdecimal(), isspace() and isalpha():
// false for the empty string.
bool is_upper(std::string_view s);
bool is_lower(std::string_view s);
bool is_digit(std::string_view s);
bool is_decimal(std::string_view s);
bool is_space(std::string_view s);
bool is_alpha(std::string_view s);

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64_encode(std::string_view bytes);

// Python's base64.b64decode(text) (not validated): characters outside the
// alphabet are skipped and the first complete padding ends the input.
// Raises ValueError for text that is not ASCII, "Incorrect padding" or a
// count of data characters one more than a multiple of 4, with Python's
// messages.
std::string base64_decode(std::string_view text);

// base64_decode() over text that arrives in pieces: feed() appends the bytes
// each piece completes to `out`, finish() raises what base64_decode() would
// for the whole text.
class Base64Decoder {
 public:
  void feed(std::string_view text, std::string& out);
  void finish() const;

 private:
  int quad_pos_ = 0, pads_ = 0;
  unsigned left_ = 0;
  bool ended_ = false;     // the first complete padding came
  size_t data_chars_ = 0;  // alphabet characters taken
};

}  // namespace vorn_tessary
