// The first step of compiling a Pattern (regex.h): a pattern in Python's
// syntax rewritten into PCRE2's, refusing what Python's re refuses.
// translate_pattern (declared in regex.h) does it; these are the pieces the
// rest of the wrapper shares with it.
//   std::string pcre2 = translate_pattern("a{,2}\\Z");  // "a{0,2}\\z"
#pragma once
#include <string_view>

namespace vorn_tessary::re {

// Raises ValueError "<what> in regular expression '<pattern>'", the pattern
// cut at 200 characters.
[[noreturn]] void bad_pattern(std::string_view what, std::string_view pattern);

inline bool is_ascii_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace vorn_tessary::re
