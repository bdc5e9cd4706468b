/*
 * Counts code points and strips white space straight on UTF-8 bytes; the strip's own loop walks
 * back from the end one code point at a time and stops at the first kept one.
 */
#include "vorn_tessary/chunker/fast_text.h"

#include "vorn_tessary/utils/text.h"

namespace vorn_tessary::chunker {

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string_view strip_ends(std::string_view s) {
  s = lstrip(s);
  size_t end = s.size();
  while (end > 0) {
    size_t start = end - 1;
    // A code point has at most four bytes: for U+3000 (E3 80 80) start comes to rest three bytes
    // before end.
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    size_t i = start;
    char32_t cp = next_code_point(s, i);
    if (i != end) return rstrip(s.substr(0, end));  // not one well-formed code point
    if (!is_py_whitespace(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

}  // namespace vorn_tessary::chunker
